/* The file transfer server on the OBEX engine over the fake RFCOMM port pair, for its unit
 * tests, fuzz target and benchmark: a fresh stack, the stack task's mailboxes run by the
 * caller, and a peer connected with the Folder Browsing target. */
#ifndef ZIVO_TESTS_BTA_FT_FTS_HARNESS_H
#define ZIVO_TESTS_BTA_FT_FTS_HARNESS_H

#include <cstdint>

#include "bta/ft/bta_fts_int.h"
#include "obex_peer.h"
#include "obx_ports.h"

namespace fttest {

extern const obxpeer::Bytes kFtpTarget;

/* A fresh task service, OBEX engine, SDP database, system manager and module block. */
void FtsStackReset();
/* Runs the stack task's OBEX and application mailboxes until both are empty. */
void FtsRun();
/* The port of the module's OBEX server session. */
uint16_t FtsPort();
/* The peer opens the channel and connects with the target: the Connect response. */
obxpeer::Bytes FtsPeerConnect(obxpeer::Client &client, const BD_ADDR addr);
/* Sends a packet from the peer and returns the packets the server sent back. */
std::vector<obxpeer::Bytes> FtsSend(const obxpeer::Bytes &pkt);
/* The packets the server sent since the last send or take. */
std::vector<obxpeer::Bytes> FtsTakeWritten();

}  // namespace fttest

#endif
