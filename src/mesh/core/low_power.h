/* The low power node's state: its configuration, its state machine and the persistent part of
 * its friendship. The entry points the other layers call are in friend.h and mesh_core_api.h. */
#ifndef MESH_LOW_POWER_H
#define MESH_LOW_POWER_H

#include "mesh/core/foundation.h"
#include "mesh/core/mesh_core_aes_ccm.h"

/* States of the node. 7 and above: a friendship stands. */
enum {
  LPN_STATE_OFF = 0,
  LPN_STATE_START = 1,        /* no friend: a request goes out when the timer fires */
  LPN_STATE_REQUEST_SENT = 2, /* Friend Request sent, the offer window opens after 100 ms */
  LPN_STATE_OFFER_WINDOW = 3, /* scanning for Friend Offers */
  LPN_STATE_IVI_RECOVERY = 4, /* IV index recovery runs */
  LPN_STATE_FIRST_POLL = 5,   /* first poll sent */
  LPN_STATE_FIRST_UPDATE = 6, /* window for the first Friend Update */
  LPN_STATE_ASLEEP = 7,       /* established, asleep before the next poll */
  LPN_STATE_SUBS_SENT = 8,    /* subscription list message sent */
  LPN_STATE_SUBS_WINDOW = 9,  /* window for its confirm */
  LPN_STATE_POLL_SENT = 10,   /* poll sent */
  LPN_STATE_POLL_WINDOW = 11, /* window for the friend's answer */
  LPN_STATE_IDLE = 12,        /* established, asleep after a Friend Update without more data */
};

/* The persistent part, kept packed in this order (78 octets; a record of 76 octets, written
 * before the FriendCounter was kept, reads with FriendCounter 0). */
#define LPN_NVM_LEN 78
#define LPN_NVM_LEN_NO_COUNTER 76
typedef struct {
  UINT16 lpn_counter; /* LPNCounter of the next Friend Request */
  UINT16 addr;        /* the friend of an established friendship, 0: none */
  UINT8 receive_window;
  UINT8 net_key_idx;
  UINT8 kr_phase;
  mesh_sec_material_t sec_material;    /* friendship credentials of the current key */
  mesh_sec_material_t sec_material_kr; /* and of the new key during a key refresh */
  UINT8 fsn;
  UINT16 prev_addr;      /* the previous friend, sent as PreviousAddress */
  UINT16 friend_counter; /* FriendCounter of the offer taken: a key refresh derives with it */
} tLPN_NVM_STATE;

typedef struct {
  UINT8 state;
  UINT16 offer_addr; /* the friend whose offer was taken, 0: none */
  UINT8 repeats;     /* transmissions left of the current request, poll or subscription message */
  UINT8 establishments_repeats;
  UINT8 rssi;
  UINT8 trans_num; /* TransactionNumber of subscription list messages */
  BOOLEAN subs_add;
  UINT16 subs_addr;   /* a single-address change in progress; 0 while the whole list goes */
  BOOLEAN rx_new_key; /* the PDU last decrypted came under the new key's credentials */
  tLPN_NVM_STATE nvm;
} tLPN_STATE;

extern tLPN_STATE lpn_state;
extern tavra_bt_mesh_core_config_low_power_t lpn_config;
/* The scan state the application was told last. */
extern BOOLEAN low_power_scan_state;

/* Poll sleep time in ms: the Poll Timeout less the friend's receive delay and window margins and
 * one second, at least 100 ms when that leaves too little. */
UINT32 low_power_poll_sleep_time(void);
/* The end of an IV index recovery the node asked for (set: a beacon moved the index). */
void low_power_ivi_updated(BOOLEAN set);
/* Tells the application how long the node may sleep, and wakes the node after it. */
void low_power_sleep(UINT32 ms);
/* Stops the timer and forgets the state without saving. */
void low_power_clear(void);

#endif /* MESH_LOW_POWER_H */
