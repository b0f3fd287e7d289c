/* The application library's entry points for the server's mesh module, and the table through
 * which the application takes part. */
#ifndef MESH_APPLICATION_H
#define MESH_APPLICATION_H

#include "server/mesh/tavra_port.h"

typedef void (*tavra_bt_mesh_app_init_t)(tavra_bool_t is_provisioned);
typedef void (*tavra_bt_mesh_app_hw_init_t)(void);
typedef void (*tavra_bt_mesh_app_gatt_conn_status_t)(void *p_status);
typedef void (*tavra_bt_mesh_app_attention_t)(UINT8 element_idx, UINT8 time);
typedef void (*tavra_bt_mesh_app_notify_period_set_t)(UINT8 element_idx, UINT16 company_id,
                                                      UINT16 model_id, UINT32 period);
/* A host command: opcode and its parameters. TRUE when it was taken. */
typedef tavra_bool_t (*tavra_bt_mesh_app_proc_rx_cmd_t)(UINT16 opcode, UINT8 *p_data,
                                                        UINT32 length);
typedef void (*tavra_bt_mesh_app_lpn_sleep_t)(UINT32 duration);
typedef void (*tavra_bt_mesh_app_factory_reset_t)(void);

typedef struct {
  tavra_bt_mesh_app_init_t p_mesh_app_init;
  tavra_bt_mesh_app_hw_init_t p_mesh_app_hw_init;
  tavra_bt_mesh_app_gatt_conn_status_t p_mesh_app_gatt_conn_status;
  tavra_bt_mesh_app_attention_t p_mesh_app_attention;
  tavra_bt_mesh_app_notify_period_set_t p_mesh_app_notify_period_set;
  tavra_bt_mesh_app_proc_rx_cmd_t p_mesh_app_proc_rx_cmd;
  tavra_bt_mesh_app_lpn_sleep_t p_mesh_app_lpn_sleep;
  tavra_bt_mesh_app_factory_reset_t p_mesh_app_factory_reset;
} tavra_bt_mesh_app_func_table_t;

extern tavra_bt_mesh_app_func_table_t tavra_bt_mesh_app_func_table;

/* Starts the core with this application's configuration; stops it. Stack task. */
void mesh_application_init(void);
void mesh_application_deinit(void);

#endif /* MESH_APPLICATION_H */
