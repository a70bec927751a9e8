// Shared between the client's two files: the close, the receive and the QoS 1 table.
#pragma once

#include "mqtt_client.h"

// Holds a started client for a timer callback (none when it was released); mq_drop lets go,
// and the last holder releases the record.
MQTT_HANDLE_S *mq_hold(void *client);
void mq_drop(MQTT_HANDLE_S *h);
void mq_close(MQTT_HANDLE_S *h);
int __mq_recv(MQTT_HANDLE_S *h, uint8_t *buf, uint32_t size, uint32_t *out_len);
int __mq_conn_recv(MQTT_HANDLE_S *h);
void __mq_reset_use_table(MQTT_HANDLE_S *h);
void __pub_ack_timeout_proc(uint16_t timer_id, void *arg);
