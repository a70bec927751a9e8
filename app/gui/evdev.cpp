// Touch driver: reads input_event records of the panel and reports one pointer.
#include "evdev.h"

#include <fcntl.h>
#include <linux/input.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "board/touch.h"
#include "display.h"
#include "lvgl.h"

bool evdev_read_cb(lv_indev_drv_t *drv, lv_indev_data_t *data);

namespace {

constexpr const char *TOUCH_PATH = "/dev/input/event0";
constexpr uint16_t ABS_TOUCH_MAJOR_CODE = ABS_MT_TOUCH_MAJOR;  // 48
constexpr size_t EVENTS_MAX = 64;

struct evdev_state_t {
    int fd = -1;
    int32_t x = 0, y = 0;
    int32_t pressed = 0;
    // Records read from the panel and not applied yet: a read reports one change of the
    // finger's state at most, so a tap whose press and lift arrive together is not lost.
    input_event queued[EVENTS_MAX];
    size_t queued_n = 0;
    lv_indev_drv_t drv{};
    lv_indev_t *indev = nullptr;
};

evdev_state_t &es()
{
    static evdev_state_t s;
    return s;
}

// Relative moves add up without overflowing.
int32_t rel_add(int32_t v, int32_t d)
{
    return int32_t(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
}

// The finger's state a record sets, or -1 when it sets none.
int32_t pressed_by(const input_event &ev)
{
    if (ev.type == EV_ABS && ev.code == ABS_TOUCH_MAJOR_CODE)
        return ev.value != 0;
    if (ev.type == EV_KEY && (ev.code == BTN_MOUSE || ev.code == BTN_TOUCH) && (ev.value == 0 || ev.value == 1))
        return ev.value;
    return -1;
}

void event_apply(evdev_state_t &s, const input_event &ev)
{
    if (ev.type == EV_REL && ev.code == REL_X)
        s.x = rel_add(s.x, ev.value);
    else if (ev.type == EV_REL && ev.code == REL_Y)
        s.y = rel_add(s.y, ev.value);
    else if (ev.type == EV_ABS && (ev.code == ABS_X || ev.code == ABS_MT_POSITION_X))
        s.x = ev.value;
    else if (ev.type == EV_ABS && (ev.code == ABS_Y || ev.code == ABS_MT_POSITION_Y))
        s.y = ev.value;
    int32_t p = pressed_by(ev);
    if (p >= 0)
        s.pressed = p;
}

// Tops the queue up from the panel.
void queue_fill(evdev_state_t &s)
{
    while (s.fd >= 0 && s.queued_n < EVENTS_MAX) {
        ssize_t n = board_touch_read(s.fd, s.queued + s.queued_n, (EVENTS_MAX - s.queued_n) * sizeof(input_event));
        if (n <= 0)
            break;
        s.queued_n += size_t(n) / sizeof(input_event);
    }
}

// Applies queued records up to the second change of the finger's state; true when records
// are left for the next read.
bool queue_apply(evdev_state_t &s)
{
    const int32_t reported = s.pressed;
    size_t i = 0;
    for (; i < s.queued_n; i++) {
        int32_t p = pressed_by(s.queued[i]);
        if (p >= 0 && p != s.pressed && s.pressed != reported)
            break;
        event_apply(s, s.queued[i]);
    }
    std::copy(s.queued + i, s.queued + s.queued_n, s.queued);
    s.queued_n -= i;
    return s.queued_n > 0;
}

int16_t axis_map(int32_t raw, int32_t size)
{
    // The panel is mounted mirrored on both axes. Worked out wide and clamped, so that no raw
    // value from the panel can wrap around into the screen.
    int64_t v = int64_t(size) - raw;
    if (v < 0)
        return 0;
    if (v >= size)
        return int16_t(size - 1);
    return int16_t(v);
}

}  // namespace

void evdev_point_map(int32_t raw_x, int32_t raw_y, int16_t *x, int16_t *y)
{
    *x = axis_map(raw_x, GUI_LAYER_WIDTH);
    *y = axis_map(raw_y, GUI_LAYER_HEIGHT);
}

bool evdev_read_cb(lv_indev_drv_t *, lv_indev_data_t *data)
{
    auto &s = es();
    queue_fill(s);
    bool more = queue_apply(s);
    lv_disp_t *disp = lv_disp_get_default();
    int32_t w = disp ? lv_disp_get_hor_res(disp) : GUI_LAYER_WIDTH;
    int32_t h = disp ? lv_disp_get_ver_res(disp) : GUI_LAYER_HEIGHT;
    data->point.x = axis_map(s.x, w);
    data->point.y = axis_map(s.y, h);
    data->state = s.pressed ? LV_INDEV_STATE_PR : LV_INDEV_STATE_REL;
    // More: the library reads again at once, so the lift follows its press in this pass.
    return more;
}

int evdev_init(void)
{
    auto &s = es();
    if (s.fd >= 0)
        board_touch_close(s.fd);
    s.fd = board_touch_open(TOUCH_PATH);
    if (s.fd < 0) {
        std::perror("unable open evdev interface:");
    } else {
        s.x = s.y = s.pressed = 0;
        s.queued_n = 0;
    }
    lv_indev_drv_init(&s.drv);
    s.drv.type = LV_INDEV_TYPE_POINTER;
    s.drv.read_cb = evdev_read_cb;
    s.indev = lv_indev_drv_register(&s.drv);
    return s.indev != nullptr;
}

lv_indev_t *evdev_indev_get(void) { return es().indev; }
