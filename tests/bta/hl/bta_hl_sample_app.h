// The health application the tests register: control PSM 0x1001, data PSM 0x1003, a source
// endpoint (id 1) with data types 0x1004 "ECG01" and 0x1007 (no description) and a sink
// endpoint (id 2) with data type 0x1008 "Scale". Shared by the unit tests and the end-to-end
// test's stack child.
#ifndef BTA_HL_SAMPLE_APP_H
#define BTA_HL_SAMPLE_APP_H

#include "bta/hl/bta_hl_int.h"

inline void HlSampleApp(tBTA_HL_APP_CB *p_acb) {
  p_acb->ctrl_psm = 0x1001;
  p_acb->data_psm = 0x1003;
  tBTA_HL_SUP_FEATURE *f = &p_acb->sup_feature;
  f->app_role_mask = BTA_HL_MDEP_ROLE_MASK_SOURCE | BTA_HL_MDEP_ROLE_MASK_SINK;
  f->num_of_mdeps = 3;
  f->mdep[1].mdep_id = 1;
  f->mdep[1].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SOURCE;
  f->mdep[1].mdep_cfg.num_of_mdep_data_types = 2;
  f->mdep[1].mdep_cfg.data_cfg[0] = {0x1004, 100, 100, "ECG01"};
  f->mdep[1].mdep_cfg.data_cfg[1] = {0x1007, 100, 100, ""};
  f->mdep[2].mdep_id = 2;
  f->mdep[2].mdep_cfg.mdep_role = BTA_HL_MDEP_ROLE_SINK;
  f->mdep[2].mdep_cfg.num_of_mdep_data_types = 1;
  f->mdep[2].mdep_cfg.data_cfg[0] = {0x1008, 100, 100, "Scale"};
}

#endif
