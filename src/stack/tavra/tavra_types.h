/* The result and truth types shared by the mesh code, its porting layer and the LE adaptation
 * API. */
#ifndef TAVRA_TYPES_H
#define TAVRA_TYPES_H

#include "include/data_types.h"

typedef UINT32 tavra_result_t;
#define TAVRA_BT_SUCCESS 0
/* A model server refused its arguments. */
#define TAVRA_BADARG 41
#define TAVRA_BT_PENDING 8100
#define TAVRA_BT_ILLEGAL_VALUE 8104
#define TAVRA_BT_UNKNOWN_ADDR 8106
#define TAVRA_BT_BAD_VALUE_RET 8108
#define TAVRA_BT_ERROR 8109
#define TAVRA_BT_NOT_AUTHORIZED 8110

typedef UINT32 tavra_bool_t;
#define TAVRA_TRUE 1
#define TAVRA_FALSE 0

#endif /* TAVRA_TYPES_H */
