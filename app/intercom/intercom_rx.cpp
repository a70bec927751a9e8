// The intercom receive engine: frame hunting, checks and the time payload.
#include "intercom_rx.h"

#include <cstring>

namespace {

constexpr uint32_t SLOT_STEP_MS = 100;
constexpr uint32_t SLOT_MASTER_MS = 300;

// Counts one failed attempt; past the limit it posts a query tick instead.
void attempt_failed(intercom_rx_t *rx, intercom_rx_emit_t emit, void *ctx)
{
    if (rx->fail_count > INTERCOM_RX_FAIL_LIMIT) {
        intercom_rx_event_t ev{};
        ev.kind = INTERCOM_RX_QUERY;
        ev.source = rx->own;
        ev.command = CMD_INTERPHONE_QUERY;
        rx->fail_count = 0;
        emit(ctx, &ev);
    } else {
        rx->fail_count++;
    }
}

bool frame_well_formed(const uint8_t *f)
{
    return f[0] == INTERCOM_FRAME_START && f[5] == INTERCOM_FRAME_END && f[4] == intercom_checksum(f[1], f[2], f[3]);
}

// After a bad frame, the next start byte inside it may begin the real frame (a byte of the
// bad one was lost); keep from there, else drop all.
void resync(intercom_rx_t *rx)
{
    size_t i = 1;
    while (i < rx->frame_len && rx->frame[i] != INTERCOM_FRAME_START)
        i++;
    rx->bytes_skipped += uint32_t(i);
    memmove(rx->frame, rx->frame + i, rx->frame_len - i);
    rx->frame_len -= i;
}

void frame_complete(intercom_rx_t *rx, intercom_rx_emit_t emit, void *ctx)
{
    const uint8_t *f = rx->frame;
    if (!frame_well_formed(f)) {
        rx->frames_dropped++;
        attempt_failed(rx, emit, ctx);
        resync(rx);
        return;
    }
    rx->frame_len = 0;
    bool accepted = intercom_frame_accepted(rx->own, f[1], f[2]);
    if (f[3] == CMD_DATA_TIMESET) {
        // Its payload follows in any case; taken whole, it is never hunted for frame starts.
        rx->want_payload = true;
        rx->payload_discard = !accepted;
        rx->payload_len = 0;
        rx->payload_source = f[1];
    }
    if (!accepted) {
        rx->frames_dropped++;  // a sound frame, but not one for this unit
        attempt_failed(rx, emit, ctx);
        return;
    }
    if (f[3] == CMD_DATA_TIMESET)
        return;
    intercom_rx_event_t ev{};
    ev.kind = INTERCOM_RX_COMMAND;
    ev.source = f[1];
    ev.command = f[3];
    emit(ctx, &ev);
}

void payload_byte(intercom_rx_t *rx, uint8_t b, intercom_rx_emit_t emit, void *ctx)
{
    rx->payload[rx->payload_len++] = b;
    if (rx->payload_len < INTERCOM_TIME_PAYLOAD_SIZE)
        return;
    rx->want_payload = false;
    rx->payload_len = 0;
    if (rx->payload_discard)
        return;
    intercom_rx_event_t ev{};
    ev.kind = INTERCOM_RX_TIME;
    ev.source = rx->payload_source;
    ev.command = CMD_DATA_TIMESET;
    intercom_time_payload_decode(rx->payload, &ev.time);
    emit(ctx, &ev);
}

// A frame or payload left half-way for too long is given up.
void check_gap(intercom_rx_t *rx, uint64_t now_ms, intercom_rx_emit_t emit, void *ctx)
{
    if (rx->frame_len == 0 && !rx->want_payload)
        return;
    if (now_ms - rx->last_byte_ms <= INTERCOM_RX_GAP_MS)
        return;
    rx->frames_dropped++;
    rx->frame_len = 0;
    rx->want_payload = false;
    rx->payload_len = 0;
    attempt_failed(rx, emit, ctx);
}

}  // namespace

void intercom_rx_init(intercom_rx_t *rx, uint8_t own_address)
{
    memset(rx, 0, sizeof *rx);
    rx->own = own_address;
}

void intercom_rx_feed(intercom_rx_t *rx, const uint8_t *data, size_t n, uint64_t now_ms, intercom_rx_emit_t emit,
                      void *ctx)
{
    if (n == 0) {
        // An empty read while hunting is a failed attempt; the idle bus thus ticks the query.
        // Half-way through a frame, only an empty read shows the rest is not coming: bytes
        // that arrive after a pause may simply have waited for a receive thread that ran late.
        if (rx->frame_len == 0 && !rx->want_payload)
            attempt_failed(rx, emit, ctx);
        else
            check_gap(rx, now_ms, emit, ctx);
        return;
    }
    rx->last_byte_ms = now_ms;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = data[i];
        if (rx->want_payload) {
            payload_byte(rx, b, emit, ctx);
            continue;
        }
        if (rx->frame_len == 0 && b != INTERCOM_FRAME_START) {
            rx->bytes_skipped++;
            attempt_failed(rx, emit, ctx);
            continue;
        }
        rx->frame[rx->frame_len++] = b;
        // A resync may leave a whole frame's worth in the buffer only by the byte just added.
        if (rx->frame_len == INTERCOM_FRAME_SIZE)
            frame_complete(rx, emit, ctx);
    }
}

uint8_t intercom_checksum(uint8_t source, uint8_t destination, uint8_t command)
{
    return uint8_t(source + destination + command);
}

void intercom_frame_fill(intercom_frame_t *frame, uint8_t source, uint8_t destination, uint8_t command)
{
    frame->start = INTERCOM_FRAME_START;
    frame->source = source;
    frame->destination = destination;
    frame->command = command;
    frame->checksum = intercom_checksum(source, destination, command);
    frame->end = INTERCOM_FRAME_END;
}

bool intercom_frame_accepted(uint8_t own, uint8_t source, uint8_t destination)
{
    // A source outside 1..4 would name no unit: handlers turn it into a mask bit or a reply.
    if (source < INTERCOM_ADDR_MASTER || source > INTERCOM_ADDR_LAST || source == own)
        return false;
    return destination == own || destination == INTERCOM_ADDR_ALL;
}

void intercom_time_payload_encode(uint8_t p[INTERCOM_TIME_PAYLOAD_SIZE], const date_time_t *t)
{
    p[0] = uint8_t(t->year & 0xFF);
    p[1] = uint8_t((t->year >> 8) & 0xFF);
    p[2] = uint8_t(t->day);
    p[3] = uint8_t(t->month);
    p[5] = uint8_t(t->hour);
    p[6] = uint8_t(t->minute);
    p[7] = uint8_t(t->second);
}

void intercom_time_payload_decode(const uint8_t p[INTERCOM_TIME_PAYLOAD_SIZE], date_time_t *t)
{
    memset(t, 0, sizeof *t);
    t->year = int32_t(p[0] | (p[1] << 8));
    t->day = p[2];
    t->month = p[3];
    t->hour = p[5];
    t->minute = p[6];
    t->second = p[7];
}

uint32_t intercom_slot_delay_ms(uint8_t unit_id)
{
    return unit_id == 0 ? SLOT_MASTER_MS : uint32_t(unit_id - 1) * SLOT_STEP_MS;
}
