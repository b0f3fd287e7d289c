/* Configuration of the imaging modules: the capabilities both server slots answer with, and the
 * service ids of the print and archive jobs. */
#include "bta/bi/bta_bi_int.h"

// Static storage: these rows must not reach BTA_BicFreeXmlData, which hands caps.fmts to
// GKI_freebuf.
static tBIP_IMAGE_FORMAT bta_bi_img_fmts[] = {
    {0, {0, 0, 1200, 1200}, "JPEG"},
    {0, {0, 0, 1200, 1200}, "GIF"},
};

static tBIP_ATTACH_FORMAT bta_bi_att_fmts[] = {
    {"text/plain", "iso-8859-1"},
    {"audio/basic", ""},
};

// The tables are attached by pointer and carry no length, so the two counts of 2 must change with
// their rows.
static tBIP_IMAGING_CAPS bta_bi_imaging_capabilities = {
    {0, {0, 0, 640, 680}, "JPEG", BIP_TRANS_NONE},
    bta_bi_img_fmts,
    bta_bi_att_fmts,
    {FALSE, FALSE, TRUE, FALSE},
    BIP_PRES_DE_CAP_PREFER | BIP_PRES_DE_FILTER_PARMS,
    2,
    2,
    {FALSE, FALSE, FALSE, FALSE, 0, FALSE, FALSE},
};

// Sixteen bytes, zero but for the last: 1 here, 2 for archiving, which alone tells the jobs apart.
static const UINT8 bta_bi_print_service_id[BIP_SERVICE_ID_LEN] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 0, 0x01};
static const UINT8 bta_bi_archive_service_id[BIP_SERVICE_ID_LEN] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 0, 0x02};

// Both capability pointers name one record, so an edit to it changes both.
const tBTA_BI_CFG bta_bi_cfg = {&bta_bi_imaging_capabilities, &bta_bi_imaging_capabilities,
                                bta_bi_print_service_id, bta_bi_archive_service_id};
const tBTA_BI_CFG *p_bta_bi_cfg = &bta_bi_cfg;
