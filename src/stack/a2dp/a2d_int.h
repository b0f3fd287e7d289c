/* A2DP internal state. */
#ifndef A2D_INT_H
#define A2D_INT_H

#include "stack/a2dp/a2d_api.h"

/* Attributes a search fetches when the caller names none. */
#define A2D_NUM_ATTR 6

typedef struct {
  tA2D_FIND_CBACK *p_cback;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 service_uuid; /* 0 when no search runs */
} tA2D_FIND_CB;

typedef struct {
  tA2D_FIND_CB find;
  UINT8 trace_level;
  BOOLEAN use_desc;
  UINT16 avdt_sdp_ver;
} tA2D_CB;

extern tA2D_CB a2d_cb;

void a2d_sdp_cback(UINT16 status);

#endif /* A2D_INT_H */
