// The intercom bus module: UART, receive thread, send path and command tables.
#include "intercom.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "clock_service.h"
#include "dev_common.h"
#include "gui/gui_event.h"
#include "intercom_session.h"
#include "monitor_channel.h"
#include "uart.h"
#include "watchdog.h"

namespace {

// One poll takes at most 32 bytes; at 9600 baud with 8 data bits, no parity and 1 stop bit that is
// about 33 ms of bus traffic.
constexpr size_t RX_READ_SIZE = 32;
constexpr uint32_t TASK_PAUSE_MS = 1;
constexpr uint32_t OPEN_FAIL_PAUSE_MS = 1000;
constexpr int INPUT_CCTV1 = 3;
constexpr int INPUT_CCTV2 = 4;
constexpr int UNIT_MASK_UNITS = 4;

struct intercom_state_t {
    // Sends come from the GUI thread and the cloud bridge's thread; one at a time, so the
    // recorded command and the time payload belong to the frame being sent. Recursive: a
    // send handler may run session steps that send again.
    std::recursive_mutex send_lock;
    int fd = -1;
    // Table send handlers get only an address, so intercom_cmd_send leaves the command here for
    // them.
    uint8_t last_cmd = 0;
    uint8_t time_payload[INTERCOM_TIME_PAYLOAD_SIZE] = {};
    // Used by the receive thread without send_lock.
    intercom_rx_t rx{};
};

intercom_state_t &st()
{
    static intercom_state_t s;
    return s;
}

// A row without a handler counts as absent. The command is compared as an int, so a value outside
// 0..255 matches no row instead of being cut to a byte.
const intercom_cmd_t *row_find(const intercom_cmd_t *table, int command)
{
    for (int i = 0; i < INTERCOM_CMD_ROWS; i++)
        if (table[i].cmd == command && table[i].handler)
            return &table[i];
    return nullptr;
}

// Takes no lock itself: intercom_frame_send and intercom_cmd_send hold send_lock around it. A
// short write counts as failed and is not retried.
int frame_write(int destination, uint8_t command)
{
    intercom_frame_t f;
    intercom_frame_build(&f, destination, command);
    return uart_write(st().fd, &f, sizeof f) == ssize_t(sizeof f) ? 1 : 0;
}

// Runs on the receive thread. Commands and queries are only queued, so their handlers run later on
// the GUI thread; while that queue is full, receiving stands still. A received time is applied
// right here.
void rx_emit(void *, const intercom_rx_event_t *ev)
{
    switch (ev->kind) {
    case INTERCOM_RX_COMMAND:
        gui_event_send(GUI_EVENT_INTERCOM, ev->source, ev->command);
        break;
    case INTERCOM_RX_QUERY:
        gui_event_send(GUI_EVENT_INTERCOM, ev->source, CMD_INTERPHONE_QUERY);
        break;
    case INTERCOM_RX_TIME: {
        const date_time_t &t = ev->time;
        printf("%d %d %d %d %d %d \n", t.year, t.month, t.day, t.hour, t.minute, t.second);
        if (date_time_valid(&t))
            local_time_set(&t);
        break;
    }
    }
}

}  // namespace

#define INTERCOM_RECEIVE_ROW(name, stem, send) {#name, name, intercom_##stem##_receive_event},
#define INTERCOM_SEND_ROW(name, stem, send) {#name, name, send},
// The 49 common rows plus one of its own: a query can be received but has no send row, while the
// time command is the reverse. A new common row needs INTERCOM_CMD_ROWS raised too, or the table
// no longer compiles.
const intercom_cmd_t intercom_receive_table[INTERCOM_CMD_ROWS] = {
    INTERCOM_CMD_COMMON_ROWS(INTERCOM_RECEIVE_ROW){"CMD_INTERPHONE_QUERY", CMD_INTERPHONE_QUERY,
                                                   intercom_interphone_query_receive_event},
};
const intercom_cmd_t intercom_send_table[INTERCOM_CMD_ROWS] = {
    INTERCOM_CMD_COMMON_ROWS(INTERCOM_SEND_ROW){"CMD_DATA_TIMESET", CMD_DATA_TIMESET, intercom_time_frame_send},
};
#undef INTERCOM_RECEIVE_ROW
#undef INTERCOM_SEND_ROW

int intercom_own_address(void)
{
    // Read by the receive thread too, while the GUI thread may change or reset the settings.
    return user_data_unit_id_get() + 1;
}

int intercom_uart_fd(void)
{
    return st().fd;
}

// Resets the receiver without a lock, so call it while no receive thread is running; intercom_init
// does it before creating the thread.
void intercom_uart_fd_set(int fd)
{
    auto &s = st();
    s.fd = fd;
    intercom_rx_init(&s.rx, uint8_t(intercom_own_address()));
}

int intercom_init(void)
{
    int fd = uart_open(INTERCOM_UART_NAME, INTERCOM_UART_SPEED, 8, 1, 'n');
    if (fd < 0) {
        printf("open ttySAK1 faild ");
        board_sleep_ms(OPEN_FAIL_PAUSE_MS);
        return 0;
    }
    intercom_uart_fd_set(fd);
    // Registered before the thread starts, so the first command received already finds its
    // handler.
    gui_event_register_intercom(intercom_receive_dispatch);
    pthread_t tid;
    if (pthread_create(&tid, app_thread_attr_get(), intercom_task, nullptr) != 0) {
        // Without the thread nothing is received; say so rather than run deaf.
        printf("intercom task create failed ");
        return 0;
    }
    return 1;
}

void intercom_receive_poll(void)
{
    auto &s = st();
    // The unit number may change on the Intercom settings page.
    s.rx.own = uint8_t(intercom_own_address());
    uint8_t buf[RX_READ_SIZE];
    ssize_t n = uart_read(s.fd, buf, sizeof buf);
    // An empty or failed read still feeds zero bytes, which hands the receiver the current time on
    // every pass. A negative n must not reach the size_t cast, where it would become a huge
    // length.
    intercom_rx_feed(&s.rx, buf, n > 0 ? size_t(n) : 0, board_mono_ms(), rx_emit, nullptr);
}

void intercom_receive_wait(void)
{
    board_sleep_ms(TASK_PAUSE_MS);
}

void *intercom_task(void *)
{
    dev_thread_name("intercom");
    printf("***** intercom task create sccess ! *****");
    for (;;) {
        intercom_receive_poll();
        intercom_receive_wait();
    }
    return nullptr;
}

void intercom_frame_build(intercom_frame_t *frame, int destination, int command)
{
    intercom_frame_fill(frame, uint8_t(intercom_own_address()), uint8_t(destination), uint8_t(command));
}

// Leaves last_cmd alone, so a frame sent this way in the middle of a table send does not change
// that send's command.
int intercom_frame_send(int destination, int command)
{
    std::lock_guard<std::recursive_mutex> g(st().send_lock);
    return frame_write(destination, uint8_t(command));
}

void intercom_slot_wait(void)
{
    // Up to 300 ms, often twice in one pass of the GUI loop (a release sent twice): a wait of
    // the GUI thread that the watchdog must not take for a stall.
    watch_dog_wait_ms(intercom_slot_delay_ms(user_data_get()->unit_id));
}

// The lock is held until the handler returns, slot waits included, so a send from another thread
// waits that long. An unknown command returns 0 and leaves last_cmd as it was.
int intercom_cmd_send(int address, int command)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.send_lock);
    const intercom_cmd_t *row = row_find(intercom_send_table, command);
    if (!row) {
        printf("\e[1;31mintercom send:not find cmd event (%02x ->%d)\n\r\e[0m", command, address);
        return 0;
    }
    printf("\e[1;34m\n\rSend Event : ( id%d)  send  CMD -%s  to  ( id%d)\n\r\e[0m", intercom_own_address(), row->name,
           address);
    s.last_cmd = uint8_t(command);
    return row->handler(address);
}

// Runs on the GUI thread as the registered event handler. Queries are left out of the log.
int intercom_receive_dispatch(int source, int command)
{
    const intercom_cmd_t *row = row_find(intercom_receive_table, command);
    if (!row) {
        printf("not find cmd event (%02x ->%d)\n\r", command, source);
        return 0;
    }
    if (command != CMD_INTERPHONE_QUERY)
        printf("\e[1;34m\n\rReceive Event : ( id%d)  send  CMD -%s  to  ( id%d)\n\r\e[0m", source, row->name,
               intercom_own_address());
    return row->handler(source);
}

int intercom_time_broadcast(int address, const date_time_t *time)
{
    auto &s = st();
    std::lock_guard<std::recursive_mutex> g(s.send_lock);
    intercom_time_payload_encode(s.time_payload, time);
    // Takes send_lock a second time on this thread, which works only because the mutex is
    // recursive. The result is dropped, so the caller gets 1 even when the write failed.
    intercom_cmd_send(address, CMD_DATA_TIMESET);
    return 1;
}

int intercom_one_frame_send(int destination)
{
    return frame_write(destination, st().last_cmd);
}

// Bit n stands for address n + 1: mask 5 (binary 0101) sends to units 1 and 3. Higher bits are
// ignored, mask 0 sends nothing and returns 0, and one written frame is enough for 1.
int intercom_unit_mask_send(int mask)
{
    uint8_t cmd = st().last_cmd;
    int sent = 0;
    for (int n = 0; n < UNIT_MASK_UNITS; n++)
        if (mask & (1 << n))
            sent += frame_write(n + 1, cmd);
    return sent > 0 ? 1 : 0;
}

// Puts the state of both CCTV inputs on the bus for all units before the call itself, the second
// one twice. Only the call frame decides the result.
int intercom_door_call_send(int destination)
{
    uint8_t cmd = st().last_cmd;
    frame_write(INTERCOM_ADDR_ALL,
                monitor_channel_valid_get(INPUT_CCTV1) ? CMD_CCTV1_SIGNAL_TRUE : CMD_CCTV1_SIGNAL_FALSE);
    uint8_t cctv2 = monitor_channel_valid_get(INPUT_CCTV2) ? CMD_CCTV2_SIGNAL_TRUE : CMD_CCTV2_SIGNAL_FALSE;
    frame_write(INTERCOM_ADDR_ALL, cctv2);
    frame_write(INTERCOM_ADDR_ALL, cctv2);
    return frame_write(destination, cmd);
}

int intercom_slot_frame_send(int destination)
{
    uint8_t cmd = st().last_cmd;
    intercom_slot_wait();
    return frame_write(destination, cmd);
}

int intercom_release_send(int destination)
{
    // Copied before the session step below, since a nested send on this thread would overwrite
    // last_cmd.
    uint8_t cmd = st().last_cmd;
    intercom_busy_set(0);
    intercom_slot_wait();
    int r = frame_write(destination, cmd);
    // Runs the local release handling as if the destination had sent the release, whether or not
    // the frame was written.
    intercom_data_release_receive_event(destination);
    return r;
}

// The payload follows its frame as raw bytes and is the one intercom_time_broadcast encoded last,
// so start a time send there. It is written even if the frame failed, but 1 needs both complete.
int intercom_time_frame_send(int destination)
{
    auto &s = st();
    int r = frame_write(destination, s.last_cmd);
    ssize_t n = uart_write(s.fd, s.time_payload, sizeof s.time_payload);
    return r && n == ssize_t(sizeof s.time_payload) ? 1 : 0;
}
