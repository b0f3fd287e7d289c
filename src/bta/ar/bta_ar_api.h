/* Audio registration: the part the system manager starts. */
#ifndef BTA_AR_API_H
#define BTA_AR_API_H

void bta_ar_init(void);
void bta_rt_init(void);

#endif /* BTA_AR_API_H */
