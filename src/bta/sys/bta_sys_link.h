/* Link handles. A service reports each link it opens to the application by a link handle: the
 * lower layer's handle for the link (a PAN handle or an RFCOMM port handle, below 256) in the low
 * byte, and in the high byte the link's serial, which the service gives each link it opens
 * (never 0). The application makes its requests for the link with that value. The lower layer
 * gives a handle to the next link as soon as the last one closed; a request made for the last
 * one and still on its way then names a serial that no link carries, and reaches nobody. */
#ifndef BTA_SYS_LINK_H
#define BTA_SYS_LINK_H

#include "include/bt_types.h"

/* The lower layer's handle of a link handle (the health module's are 32 bits wide: MCAP's
 * handle, whose generation takes the 24 bits above the low byte). */
static inline UINT16 bta_sys_link_lower(UINT32 link) {
  return (UINT16)(link & 0xFF);
}

/* A new link handle on the lower layer's handle, with the next serial of *p_serial (the last one
 * given, kept by the service). */
static inline UINT16 bta_sys_link_new(UINT16 lower, UINT8 *p_serial) {
  if (++*p_serial == 0)
    *p_serial = 1;
  return (UINT16)(((UINT16)*p_serial << 8) | (lower & 0xFF));
}

#endif /* BTA_SYS_LINK_H */
