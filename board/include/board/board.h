// The simulated board: the only door of the system to the host.
//
// Every file the system names by its device path ("/app/data/user_data.cfg", "/dev/fb0",
// "/sys/class/gpio/...") is mapped under the board's root folder; every shell command the
// system runs is carried out by the board model; time is read from the board clock, which a
// test can switch to manual and step. Nothing here reaches the host's clock, mounts, modules,
// processes or network configuration.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Root and paths

// Starts the board on a root folder (created when missing). Without a call, the first use
// starts it on $MONITOR_BOARD_ROOT, or "./board_root" when that is unset. A second call
// re-roots the board (tests use a fresh folder per case). The root's "sys", the kernel's
// attributes, is a link to a fresh folder of this board on a memory file system ("/dev/shm"),
// as it is memory on the device: an attribute write never waits for the host's
// disk. They go with the board (a re-root, board_release(), the process's end). Returns 0, or
// -1 when the folder cannot be made.
int board_init(const char *root);

// Starts the board on a root of this process's own, "<name>-<pid>" in the host's temporary
// folder ($TMPDIR, else /tmp). It goes with the process: at board_release(), exit(), SIGINT or
// SIGTERM, or, when the process was killed, at the next start of a board, which removes the
// temporary roots and key blocks of processes that are gone (never a live process's, never
// another user's). Returns 0, or -1 when the folder cannot be made.
int board_init_temp(const char *name);
// Removes what this process holds on the host: its queues (board_ipc_release()), its board's
// attribute trees in memory and its temporary root. For a program that leaves by _exit().
void board_release();

// The root folder in use (starts the board with its default root when needed).
std::string board_root();

// Maps a device path onto the board's root. Relative paths are taken from the device's "/"
// (the device runs with "/" as its working folder). ".." never climbs above the root.
std::string board_path(std::string_view device_path);

// File helpers over board_path(), so that callers never build host paths themselves.
FILE *board_fopen(std::string_view device_path, const char *mode);
int board_open(std::string_view device_path, int flags, mode_t mode = 0600);
int board_mkdirs(std::string_view device_path);  // mkdir -p below the root; 0 or -1
bool board_exists(std::string_view device_path);
// Writes a whole file under the root (creating its folder); 0 or -1.
int board_write_file(std::string_view device_path, std::string_view data, mode_t mode = 0644);
// Replaces a whole file so that a kill or a power cut leaves either the old or the new one:
// written beside it (path + ".tmp"), flushed to the medium, renamed over it, and the folder
// flushed. 0 or -1 (the old file then stays as it was).
int board_file_replace(std::string_view device_path, const void *data, size_t len, mode_t mode);
// Sets a whole device file at once, as the kernel changes an attribute's value: a thread that
// reads it meanwhile finds the old value or the new one, never an empty or half-written file
// (as board_write_file's truncation would show it). Not flushed to the medium. 0 or -1.
int board_file_set(std::string_view device_path, std::string_view data, mode_t mode = 0644);
// Reads a whole file under the root; false when it cannot be read.
bool board_read_file(std::string_view device_path, std::string &out);
// Removes a file or an empty folder under the root, at the medium's pace (board/medium.h).
// 0, or -1 (also when there was nothing to remove).
int board_remove(std::string_view device_path);
// The size of a regular file under the root; -1 when there is none.
int64_t board_file_size(std::string_view device_path);

// ---------------------------------------------------------------------------------------------
// Clock
//
// Real mode: monotonic time is the host's CLOCK_MONOTONIC; wall time is the host's real time
// plus the board's own offset, so "date -s" moves the board's clock and never the host's.
// Manual mode: time stands still until board_clock_advance_*(); sleepers wake when the clock
// passes their deadline. With auto-advance on, a sleep moves the manual clock itself (for
// single-threaded tests that drive code which sleeps).

enum board_clock_mode_e { BOARD_CLOCK_REAL = 0, BOARD_CLOCK_MANUAL = 1 };

void board_clock_set_mode(board_clock_mode_e mode);
board_clock_mode_e board_clock_mode();
void board_clock_set_auto_advance(bool on);
void board_clock_advance_ms(uint64_t ms);
void board_clock_advance_us(uint64_t us);

uint64_t board_mono_ms();
uint64_t board_mono_us();
// Wall clock in seconds and microseconds since the epoch (UTC).
void board_wall_time(int64_t *sec, int32_t *usec);
int64_t board_wall_sec();
void board_wall_set(int64_t sec);  // what "date -s" does
// Sets the wall clock to the microsecond (what settimeofday does on the device).
void board_wall_set_us(int64_t sec, int32_t usec);

// The board's battery-backed real-time clock ("hwclock -w" / "hwclock -s").
int64_t board_rtc_get();
void board_rtc_set(int64_t sec);

void board_sleep_ms(uint32_t ms);
void board_sleep_us(uint64_t us);
// Sleeps until the monotonic clock reaches the given microsecond time.
void board_sleep_until_us(uint64_t mono_us);
// Manual mode: waits (at most the given real time) until at least n threads sleep on the
// board clock with a deadline still ahead, so a test knows that the threads it steps have
// finished their work for the current time. False on time-out.
bool board_clock_wait_sleepers(int n, uint32_t real_timeout_ms);
// Manual mode: waits (at most the given real time) until a thread sleeps on the board clock
// until exactly mono_us, so a test sees the wait a thread has scheduled (whatever the host's
// load made of the work before it) and steps the clock only once the thread is asleep. False
// on time-out.
bool board_clock_wait_sleeper_at(uint64_t mono_us, uint32_t real_timeout_ms);
// Manual mode: how many threads sleep on the board clock with a deadline still ahead, and a
// wait (at most the given real time) until at least n do; the thread leave_out (when given)
// is not counted. A test that steps the clock for several threads counts them before a step
// and waits after it until those the step woke have done their part and sleep again.
int board_clock_sleepers_ahead(pid_t leave_out = 0);
bool board_clock_wait_sleepers_ahead(int n, pid_t leave_out, uint32_t real_timeout_ms);
// Manual mode: whether the thread sleeps on the board clock with a deadline still ahead.
bool board_clock_thread_asleep(pid_t thread);
// The calling thread as the clock's sleepers are known (its kernel thread id).
pid_t board_thread_self();
// Manual mode: the deadlines (monotonic microseconds) of the threads asleep on the board
// clock, earliest first; for the message of a test that found no sleeper where it wanted one.
std::vector<uint64_t> board_clock_sleeper_deadlines();
// Manual mode: cb is called after the clock moved (an advance, or a sleep that auto-advance
// turned into a step), outside the clock's lock and in the thread that moved it, so board
// models can apply what a test scheduled for that time and a test can do what a thread on
// the real clock does per millisecond. At most 8 listeners; they stay for the process.
using board_clock_step_cb_t = void (*)(void);
void board_clock_step_listen(board_clock_step_cb_t cb);

// ---------------------------------------------------------------------------------------------
// Commands
//
// The system's shell commands are carried out by the board model. Arguments are vectors;
// nothing is ever handed to a shell. Every command is logged (as its words joined by blanks).

struct board_cmd_result_t {
    int status;       // exit status as a shell would give it (127: no such command)
    std::string out;  // what the command printed on its standard output
};

using board_cmd_handler_t = std::function<board_cmd_result_t(const std::vector<std::string> &argv)>;

board_cmd_result_t board_cmd_run(const std::vector<std::string> &argv);

// Carries out one of the system's own fixed command lines ("insmod /usr/modules/ak_fb.ko",
// "ps aux | grep daemon_client | grep -v grep | wc -l", "./app/app/daemon_client &"). The
// line is split into words (single and double quotes group, backslash escapes) and pipelines
// are run by the board, never by a shell. Lines that carry outside text must use
// board_cmd_run() instead.
board_cmd_result_t board_cmd_line(std::string_view line);
// system(3)-like: the status of board_cmd_line().
int board_system(std::string_view line);

// Registers (or replaces) the model of one command by its first word ("mount", "wpa_cli").
// Later issues add their commands this way; a pipeline stage gets the previous stage's
// output as its input through board_cmd_stdin().
void board_cmd_register(const std::string &name, board_cmd_handler_t handler);
// The handler registered for name (a test wraps a command in a probe of its own), empty if none.
board_cmd_handler_t board_cmd_handler(const std::string &name);
const std::string &board_cmd_stdin();

// A process that a board model runs ("wpa_supplicant", "udhcpc"): "killall NAME" calls kill,
// which returns whether one was running.
void board_process_register(const std::string &name, std::function<bool()> kill);

std::vector<std::string> board_cmd_log();
void board_cmd_log_clear();

// ---------------------------------------------------------------------------------------------
// Board events: things the board records instead of doing to the host ("reboot", ...).

void board_event_post(const std::string &name);
int board_event_count(const std::string &name);
// Called on each event; the simulator uses it to restart the monitor on "reboot".
void board_event_listen(std::function<void(const std::string &)> cb);

// Loaded kernel modules (insmod / rmmod / modprobe act on this list).
std::vector<std::string> board_modules();
// Number of simulated daemon_client processes running.
int board_daemon_client_count();
void board_daemon_client_set(int count);

// ---------------------------------------------------------------------------------------------
// System V IPC: keys come from the board's key block, which follows the board root. A process
// started on a root that another running process uses gets the same keys and so shares its
// queues; two roots never share a block, so parallel tests and several units never meet. The
// block of a run that was killed goes at the next start of a board, with the messages its
// queues held.

// The key of the system's ftok("/tmp", proj): the board's base plus proj.
key_t board_ipc_key(int proj);
// Fixes the base whatever the root (no claim is made for it).
void board_ipc_key_base_set(key_t base);
key_t board_ipc_key_base();
// msgget(board_ipc_key(proj), IPC_CREAT | 0600), and the queue is remembered for
// board_ipc_release(). -1 when the queue cannot be had.
int board_msg_queue(int proj);
// Removes every queue this process made through the board, and its key claims, also those
// other threads are making while it runs. Runs by itself when the process ends through exit()
// or quick_exit(), or on SIGINT or SIGTERM where the program left their default action (from
// then on no queue is made); a program that leaves by _exit() (or a test program at its end)
// calls it first.
void board_ipc_release();
// Tests: called on the thread that makes a queue in board_msg_queue(), after the queue is made
// and before it is tracked (a probe holds the thread there to meet a release). nullptr: none.
using board_ipc_made_probe_t = void (*)(int id);
void board_ipc_made_probe_set(board_ipc_made_probe_t probe);
// Tests: called by a start of a board for each claimed key block in its list of the host's
// queues (the block's base), before it looks whether the block's processes are gone. nullptr:
// none.
using board_ipc_sweep_probe_t = void (*)(key_t base);
void board_ipc_sweep_probe_set(board_ipc_sweep_probe_t probe);

// ---------------------------------------------------------------------------------------------
// 32-bit handles: where the system keeps an address in a 32-bit field, the board hands out a
// handle for it on 64-bit hosts. A handle covers a whole block: handle + n is byte n.

uint32_t board_handle_register(void *base, size_t size);
void board_handle_unregister(void *base);
// The handle of an address inside a registered block; 0 when it lies in none.
uint32_t board_handle_of(const void *addr);
// The address of a handle (base + offset); nullptr when it lies in no block.
void *board_handle_ptr(uint32_t handle);
// The address of a handle when all len bytes from it lie inside one block; nullptr otherwise.
void *board_handle_range(uint32_t handle, size_t len);

// ---------------------------------------------------------------------------------------------
// Frame buffer "/dev/fb0": 1280 x 800, 24 bits, two pages, in memory.

struct board_fb_var_t {
    uint32_t xres, yres, xres_virtual, yres_virtual, bits_per_pixel;
    uint32_t red_offset, green_offset, blue_offset;
    uint32_t activate;
    uint32_t reserved0;  // the shown page: 0 or 1
};

constexpr uint32_t BOARD_FB_XRES = 1280;
constexpr uint32_t BOARD_FB_YRES = 800;
constexpr uint32_t BOARD_FB_BPP = 3;
constexpr size_t BOARD_FB_PAGE_BYTES = size_t(BOARD_FB_XRES) * BOARD_FB_YRES * BOARD_FB_BPP;

uint8_t *board_fb_mem();     // both pages, 2 * BOARD_FB_PAGE_BYTES
uint32_t board_fb_paddr();   // the memory's 32-bit physical address for the 2D engine
board_fb_var_t board_fb_var_get();
void board_fb_var_set(const board_fb_var_t &var);  // a page flip when reserved0 changes
uint64_t board_fb_flip_count();
// Copies len bytes from offset on of the page shown now (what the screen shows) into out; false
// when they pass the page's end. A flip waits for the copy, so the page is not drawn anew
// during it: the copy is one whole frame.
bool board_fb_shown_copy(size_t offset, void *out, size_t len);

// ---------------------------------------------------------------------------------------------
// sysfs: the GPIO, PWM and IIO files are real files under the root. The board model that
// drives inputs and records outputs writes and reads them.

// Creates "/sys/class/gpio/gpio<n>/{value,direction,edge}" (value "0", direction "in").
void board_sysfs_gpio_create(int n);
// Creates the PWM channel "/sys/class/pwm/pwmchip<chip>/pwm<n>/{enable,period,duty_cycle}".
void board_sysfs_pwm_create(int chip, int n);
// Creates "/sys/bus/iio/devices/iio:device<dev>/in_voltage<ch>_raw" holding raw.
void board_sysfs_iio_create(int dev, int ch, int raw);
