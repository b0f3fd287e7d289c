/* What the network layer asks of the provisioning bearers. */
#ifndef MESH_PB_TRANSPORT_H
#define MESH_PB_TRANSPORT_H

/* Closes a PB-ADV link on which this node is the device being provisioned. */
void pb_transport_close(void);

#endif /* MESH_PB_TRANSPORT_H */
