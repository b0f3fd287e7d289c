/* The media task's services that the audio source call-outs use. */
#ifndef ZIVO_MEDIA_H
#define ZIVO_MEDIA_H

#include "include/bt_types.h"

/* The next encoded media buffer of the transmit queue (the caller takes it), or NULL. */
BT_HDR *zivo_media_aa_readbuf(void);

#endif /* ZIVO_MEDIA_H */
