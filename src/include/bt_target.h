/* Build-time settings of the stack. Each may be set on the compiler's command line instead. */
#ifndef BT_TARGET_H
#define BT_TARGET_H

/* Company id written into vendor-specific video codec elements (32 bits). */
#ifndef VDP_VENDOR_COMPANY_ID
#define VDP_VENDOR_COMPANY_ID 0x00000000
#endif

/* The maker's 16-bit company identifier: manufacturer-specific EIR data (the default element,
 * the vendor-aware records, the 3D status) and the 3D master filter of discovery. */
#ifndef BT_MAKER_COMPANY_ID
#define BT_MAKER_COMPANY_ID 0x0131
#endif

/* The 24-bit IEEE company id of this device's vendor-dependent AVRCP messages (the audio source's
 * and the remote-control module's configurations); not a maker's id unless set at build time. */
#ifndef AV_VENDOR_COMPANY_ID
#define AV_VENDOR_COMPANY_ID 0xFFFFFF
#endif

#endif /* BT_TARGET_H */
