/* Input processing for pointers, keypads, encoders and buttons. Every step sends the widget's
 * signal first, then the user event; after each, a reset (object deleted, input reset) ends
 * the step. */
#include "lv_indev.h"

#include <cstring>

#include "../lv_hal/lv_hal_tick.h"
#include "lv_disp.h"
#include "lv_group.h"
#include "../lv_misc/lv_log.h"
#include "../lv_misc/lv_ll.h"

namespace {

// The device and object being processed. Both are null outside _lv_indev_read_task, and a deletion
// or reset in a handler clears the object, so code here must test before using it again.
lv_indev_t *indev_act = nullptr;
lv_obj_t *indev_obj_act = nullptr;

// Only reads the request; reset_query_handler clears it later. After true, the caller must return
// without touching the object, which may be gone.
bool reset_check(_lv_indev_proc_t *proc)
{
    if (proc->reset_query)
        indev_obj_act = nullptr;
    return proc->reset_query;
}

// Carries out a reset that lv_indev_reset only requested. Waiting until no step is running keeps
// the state stable under the code that sends signals. last_pressed and wait_until_release are left
// as they are.
void reset_query_handler(lv_indev_t *indev)
{
    _lv_indev_proc_t *proc = &indev->proc;
    if (!proc->reset_query)
        return;
    proc->pointer.act_obj = nullptr;
    proc->pointer.last_obj = nullptr;
    proc->pointer.drag_limit_out = 0;
    proc->pointer.drag_in_prog = 0;
    proc->pointer.drag_dir = 0;
    proc->pointer.drag_sum = {0, 0};
    proc->pointer.drag_throw_vect = {0, 0};
    proc->pointer.gesture_sum = {0, 0};
    proc->pointer.gesture_sent = 0;
    proc->long_pr_sent = 0;
    proc->pr_timestamp = 0;
    proc->longpr_rep_timestamp = 0;
    proc->reset_query = 0;
    indev_obj_act = nullptr;
}

// Climbs while an object hands its drags to its parent: with drag_parent set on a label and on its
// button, but not on the page around them, a drag on the label moves the page. Null gives null.
lv_obj_t *get_dragged_obj(lv_obj_t *obj)
{
    lv_obj_t *o = obj;
    while (o && o->drag_parent && o->parent)
        o = o->parent;
    return o;
}

/* Sends a signal and then the event; false when processing must stop. */
bool send_pair(_lv_indev_proc_t *proc, lv_obj_t *obj, lv_signal_t sig, void *param, lv_event_t ev)
{
    lv_signal_send(obj, sig, param);
    if (reset_check(proc))
        return false;
    // The event carries no data; param goes to the signal alone.
    lv_event_send(obj, ev, nullptr);
    return !reset_check(proc);
}

bool send_event(_lv_indev_proc_t *proc, lv_obj_t *obj, lv_event_t ev)
{
    lv_event_send(obj, ev, nullptr);
    return !reset_check(proc);
}

// Clears the drag state before sending, so a handler that asks whether a drag is in progress gets
// no.
void end_drag(_lv_indev_proc_t *proc, lv_obj_t *drag_obj)
{
    proc->pointer.drag_in_prog = 0;
    proc->pointer.drag_throw_vect = {0, 0};
    if (!send_pair(proc, drag_obj, LV_SIGNAL_DRAG_END, indev_act, LV_EVENT_DRAG_END))
        return;
}

// One step of the movement after release. It runs once per read in the released state, until the
// speed is used up or the object stops moving.
void drag_throw(_lv_indev_proc_t *proc)
{
    if (!proc->pointer.drag_in_prog)
        return;
    lv_obj_t *drag_obj = get_dragged_obj(proc->pointer.last_obj);
    if (drag_obj == nullptr)
        return;
    if (!drag_obj->drag_throw) {
        end_drag(proc, drag_obj);
        return;
    }
    lv_point_t &v = proc->pointer.drag_throw_vect;
    uint8_t slow = indev_act->driver.drag_throw;
    // Integer division rounds towards zero, so the speed does reach 0: with drag_throw at 10, a
    // speed of 20 goes to 18, 16, 14, 12, 10, 9 and so on down to 1 and 0.
    v.x = (lv_coord_t)(v.x * (100 - slow) / 100);
    v.y = (lv_coord_t)(v.y * (100 - slow) / 100);
    if (v.x == 0 && v.y == 0) {
        end_drag(proc, drag_obj);
        return;
    }
    lv_area_t before = drag_obj->coords;
    lv_drag_dir_t dir = proc->pointer.drag_dir;
    lv_coord_t x = lv_obj_get_x(drag_obj), y = lv_obj_get_y(drag_obj);
    if (dir & LV_DRAG_DIR_HOR)
        x = (lv_coord_t)(x + v.x);
    if (dir & LV_DRAG_DIR_VER)
        y = (lv_coord_t)(y + v.y);
    lv_obj_set_pos(drag_obj, x, y);
    // Unchanged coordinates mean that the object could not move any further, so the throw ends
    // early instead of running on unseen.
    if (std::memcmp(&before, &drag_obj->coords, sizeof(before)) == 0)
        end_drag(proc, drag_obj);
}

// Moves the dragged object with the pointer, once the pointer has travelled drag_limit pixels in
// an allowed direction. Below that limit a press with a slight slip still counts as a click.
void drag(_lv_indev_proc_t *proc)
{
    lv_obj_t *drag_obj = get_dragged_obj(indev_obj_act);
    if (drag_obj == nullptr || !drag_obj->drag)
        return;
    lv_drag_dir_t allowed = drag_obj->drag_dir;
    lv_point_t &sum = proc->pointer.drag_sum;
    lv_point_t vect = proc->pointer.vect;
    if (!proc->pointer.drag_limit_out) {
        sum.x = (lv_coord_t)(sum.x + vect.x);
        sum.y = (lv_coord_t)(sum.y + vect.y);
        bool hor = (allowed & (LV_DRAG_DIR_HOR | LV_DRAG_DIR_ONE)) != 0;
        bool ver = (allowed & (LV_DRAG_DIR_VER | LV_DRAG_DIR_ONE)) != 0;
        uint8_t limit = indev_act->driver.drag_limit;
        if ((hor && LV_MATH_ABS(sum.x) >= limit) || (ver && LV_MATH_ABS(sum.y) >= limit)) {
            proc->pointer.drag_limit_out = 1;
            // With DIR_ONE the first axis to win holds for the whole drag: a sum of 12,5 locks it
            // horizontal. A tie goes to vertical.
            if (allowed & LV_DRAG_DIR_ONE)
                proc->pointer.drag_dir = LV_MATH_ABS(sum.x) > LV_MATH_ABS(sum.y) ? LV_DRAG_DIR_HOR : LV_DRAG_DIR_VER;
            else
                proc->pointer.drag_dir = allowed;
        }
    }
    // A still pointer neither moves the object nor begins the drag, even after the limit was
    // passed.
    if (!proc->pointer.drag_limit_out || (vect.x == 0 && vect.y == 0))
        return;
    lv_drag_dir_t dir = proc->pointer.drag_dir;
    lv_coord_t x = lv_obj_get_x(drag_obj), y = lv_obj_get_y(drag_obj);
    bool starting = !proc->pointer.drag_in_prog;
    if (dir & LV_DRAG_DIR_HOR)
        x = (lv_coord_t)(x + vect.x + (starting ? sum.x : 0));
    if (dir & LV_DRAG_DIR_VER)
        y = (lv_coord_t)(y + vect.y + (starting ? sum.y : 0));
    lv_obj_set_pos(drag_obj, x, y);
    // Set before DRAG_BEGIN goes out, so handlers already see a drag in progress. The caller
    // checks for a reset.
    proc->pointer.drag_in_prog = 1;
    if (starting)
        send_pair(proc, drag_obj, LV_SIGNAL_DRAG_BEGIN, indev_act, LV_EVENT_DRAG_BEGIN);
}

void gesture(_lv_indev_proc_t *proc)
{
    /* Gestures are recognised while something is dragged too (a swipe over a list). */
    if (proc->pointer.gesture_sent)
        return;
    lv_obj_t *g = indev_obj_act;
    // Like drags, gestures go to the first ancestor that does not pass them on.
    while (g && g->gesture_parent && g->parent)
        g = g->parent;
    if (g == nullptr)
        return;
    lv_point_t v = proc->pointer.vect;
    uint8_t minv = indev_act->driver.gesture_min_velocity;
    // Slowing down on both axes starts the count again, so only a swift swipe adds up. With limit
    // 50 and minimum 3, three moves of 20 to the right sum to 20, 40 and 60, and the third sends
    // RIGHT; a move of 2,1 in between would leave just 2,1.
    if (LV_MATH_ABS(v.x) < minv && LV_MATH_ABS(v.y) < minv)
        proc->pointer.gesture_sum = {0, 0};
    proc->pointer.gesture_sum.x = (lv_coord_t)(proc->pointer.gesture_sum.x + v.x);
    proc->pointer.gesture_sum.y = (lv_coord_t)(proc->pointer.gesture_sum.y + v.y);
    lv_point_t s = proc->pointer.gesture_sum;
    uint8_t limit = indev_act->driver.gesture_limit;
    if (LV_MATH_ABS(s.x) <= limit && LV_MATH_ABS(s.y) <= limit)
        return;
    // One gesture per press: the flag is cleared when another object is pressed or the device is
    // reset. It is set before sending, so a handler can already read the direction.
    proc->pointer.gesture_sent = 1;
    if (LV_MATH_ABS(s.x) > LV_MATH_ABS(s.y))
        proc->pointer.gesture_dir = s.x > 0 ? LV_GESTURE_DIR_RIGHT : LV_GESTURE_DIR_LEFT;
    else
        proc->pointer.gesture_dir = s.y > 0 ? LV_GESTURE_DIR_BOTTOM : LV_GESTURE_DIR_TOP;
    send_pair(proc, g, LV_SIGNAL_GESTURE, indev_act, LV_EVENT_GESTURE);
}

// Moves the focus to the object that was pressed. last_pressed remembers the previous one, for
// objects in a group as well as for those without one.
void click_focus(_lv_indev_proc_t *proc)
{
    lv_obj_t *to_focus = lv_obj_get_focused_obj(indev_obj_act);
    // A protected object leaves the focus and last_pressed as they were, so pressing it takes
    // nothing away from the object in use.
    if (lv_obj_is_protected(indev_obj_act, LV_PROTECT_CLICK_FOCUS) || proc->pointer.last_pressed == to_focus)
        return;
    auto *g_act = static_cast<lv_group_t *>(lv_obj_get_group(to_focus));
    lv_obj_t *prev = proc->pointer.last_pressed;
    auto *g_prev = prev ? static_cast<lv_group_t *>(lv_obj_get_group(prev)) : nullptr;
    // Updated before any signal goes out, so if a handler deletes the object,
    // _lv_indev_obj_deleted finds it here and clears it.
    proc->pointer.last_pressed = to_focus;
    if (g_act && g_act == g_prev) {
        /* Both in one group: the group moves its focus. */
        if (lv_group_get_click_focus(g_act))
            lv_group_focus_obj(to_focus);
        return;
    }
    if (prev) {
        // An ungrouped object loses its focus for good. One in another group only gets LEAVE,
        // because that group keeps it as its focused object.
        if (g_prev == nullptr) {
            if (!send_pair(proc, prev, LV_SIGNAL_DEFOCUS, nullptr, LV_EVENT_DEFOCUSED))
                return;
        } else {
            if (!send_pair(proc, prev, LV_SIGNAL_LEAVE, nullptr, LV_EVENT_LEAVE))
                return;
        }
    }
    if (g_act) {
        if (lv_group_get_click_focus(g_act))
            lv_group_focus_obj(to_focus);
    } else {
        send_pair(proc, to_focus, LV_SIGNAL_FOCUS, nullptr, LV_EVENT_FOCUSED);
    }
}

// Searches from front to back, so an object on the system or top layer takes the press before the
// screen beneath. Null when nothing clickable is hit.
lv_obj_t *search_layers(lv_disp_t *disp, lv_point_t *p)
{
    lv_obj_t *o = lv_indev_search_obj(disp->sys_layer, p);
    if (o == nullptr)
        o = lv_indev_search_obj(disp->top_layer, p);
    if (o == nullptr && disp->act_scr)
        o = lv_indev_search_obj(disp->act_scr, p);
    return o;
}

/* The throw speed follows the pointer: 5/8 of the old one, one pixel less, plus half the last
 * move (eighths rounded down, as shifts do), so a throw fades the way the user expects. */
lv_coord_t throw_step(lv_coord_t old, lv_coord_t moved)
{
    // Example: old 16 and moved 10 give 80 >> 3 = 10, less 1 is 9, plus 40 >> 3 = 5, so 14. With
    // the pointer at rest, 16 fades to 9, 4, 1 and 0.
    int32_t t = (old * 5) >> 3;
    if (t < 0)
        t++;
    else if (t > 0)
        t--;
    return (lv_coord_t)(t + ((moved * 4) >> 3));
}

// Handles one read in the pressed state: finds the object, reports a change of object, then sends
// pressing, drag, gesture and long press in this order. A handler can delete the object or reset
// the device at each step, so each is followed by a check.
void proc_press(_lv_indev_proc_t *proc)
{
    indev_obj_act = proc->pointer.act_obj;
    if (proc->wait_until_release)
        return;
    lv_disp_t *disp = indev_act->driver.disp;
    bool searched = false;
    // The target is searched again on each read, so a finger sliding off a button loses it. A
    // running drag or PRESS_LOST protection holds on to the object.
    if (indev_obj_act == nullptr ||
        (!proc->pointer.drag_in_prog && !lv_obj_is_protected(indev_obj_act, LV_PROTECT_PRESS_LOST))) {
        indev_obj_act = search_layers(disp, &proc->pointer.act_point);
        searched = true;
    }
    /* A new press stops a throw still running on the previous object. */
    if (searched && proc->pointer.act_obj == nullptr && proc->pointer.last_obj && proc->pointer.drag_in_prog &&
        indev_obj_act != proc->pointer.last_obj) {
        lv_obj_t *d = get_dragged_obj(proc->pointer.last_obj);
        end_drag(proc, d);
        if (reset_check(proc))
            return;
    }
    if (indev_obj_act != proc->pointer.act_obj) {
        // Makes the first vector 0,0; otherwise the new object would receive the distance covered
        // before it was reached.
        proc->pointer.last_point = proc->pointer.act_point;
        if (proc->pointer.act_obj) {
            lv_obj_t *lost = proc->pointer.act_obj;
            if (!send_pair(proc, lost, LV_SIGNAL_PRESS_LOST, indev_act, LV_EVENT_PRESS_LOST))
                return;
        }
        // Stored before PRESSED is sent, because _lv_indev_obj_deleted recognises a deleted object
        // by these two fields.
        proc->pointer.act_obj = indev_obj_act;
        proc->pointer.last_obj = indev_obj_act;
        if (indev_obj_act) {
            proc->pr_timestamp = lv_tick_get();
            proc->long_pr_sent = 0;
            proc->pointer.drag_limit_out = 0;
            proc->pointer.drag_in_prog = 0;
            proc->pointer.drag_dir = 0;
            proc->pointer.drag_sum = {0, 0};
            proc->pointer.drag_throw_vect = {0, 0};
            proc->pointer.vect = {0, 0};
            proc->pointer.gesture_sent = 0;
            proc->pointer.gesture_sum = {0, 0};
            lv_obj_t *last_top = nullptr;
            // Does not stop at the first match: the outermost ancestor with the top flag is the
            // one brought to the front.
            for (lv_obj_t *i = indev_obj_act; i; i = i->parent)
                if (i->top)
                    last_top = i;
            if (last_top)
                lv_obj_move_foreground(last_top);
            if (!send_pair(proc, indev_obj_act, LV_SIGNAL_PRESSED, indev_act, LV_EVENT_PRESSED))
                return;
            // The PRESSED handler may have called lv_indev_wait_release; the rest of this press is
            // then ignored.
            if (proc->wait_until_release)
                return;
            click_focus(proc);
            if (reset_check(proc))
                return;
        }
    }
    // Movement since the last read; drag, gesture and throw speed are all based on it.
    proc->pointer.vect.x = (lv_coord_t)(proc->pointer.act_point.x - proc->pointer.last_point.x);
    proc->pointer.vect.y = (lv_coord_t)(proc->pointer.act_point.y - proc->pointer.last_point.y);
    lv_point_t &t = proc->pointer.drag_throw_vect;
    t.x = throw_step(t.x, proc->pointer.vect.x);
    t.y = throw_step(t.y, proc->pointer.vect.y);
    if (indev_obj_act == nullptr)
        return;
    if (!send_pair(proc, indev_obj_act, LV_SIGNAL_PRESSING, indev_act, LV_EVENT_PRESSING))
        return;
    if (proc->wait_until_release)
        return;
    // Dragging comes before the long press test, so a drag that begins on this read already
    // suppresses the long press.
    drag(proc);
    if (reset_check(proc))
        return;
    gesture(proc);
    if (reset_check(proc))
        return;
    // The comparison is strict. With 400 ms, a repeat time of 100 ms and a read each 30 ms,
    // LONG_PRESSED comes at 420 ms and the first repeat at 540 ms.
    if (!proc->pointer.drag_in_prog && !proc->long_pr_sent &&
        lv_tick_elaps(proc->pr_timestamp) > indev_act->driver.long_press_time) {
        if (!send_pair(proc, indev_obj_act, LV_SIGNAL_LONG_PRESS, indev_act, LV_EVENT_LONG_PRESSED))
            return;
        proc->long_pr_sent = 1;
        proc->longpr_rep_timestamp = lv_tick_get();
    }
    if (!proc->pointer.drag_in_prog && proc->long_pr_sent &&
        lv_tick_elaps(proc->longpr_rep_timestamp) > indev_act->driver.long_press_rep_time) {
        if (!send_pair(proc, indev_obj_act, LV_SIGNAL_LONG_PRESS_REP, indev_act, LV_EVENT_LONG_PRESSED_REPEAT))
            return;
        proc->longpr_rep_timestamp = lv_tick_get();
    }
}

// Handles one read in the released state. The first one after a press sends the click and release
// events; later ones only carry on a throw.
void proc_release(_lv_indev_proc_t *proc)
{
    // With the objects cleared, a press that was to be ignored ends without a click, a release
    // event or a throw.
    if (proc->wait_until_release) {
        proc->pointer.act_obj = nullptr;
        proc->pointer.last_obj = nullptr;
        proc->pr_timestamp = 0;
        proc->longpr_rep_timestamp = 0;
        proc->wait_until_release = 0;
    }
    indev_obj_act = proc->pointer.act_obj;
    if (indev_obj_act) {
        lv_signal_send(indev_obj_act, LV_SIGNAL_RELEASED, indev_act);
        if (reset_check(proc))
            return;
        // A drag is not a click. Otherwise the order is SHORT_CLICKED, left out after a long
        // press, then CLICKED and RELEASED.
        if (!proc->pointer.drag_in_prog) {
            if (!proc->long_pr_sent && !send_event(proc, indev_obj_act, LV_EVENT_SHORT_CLICKED))
                return;
            if (!send_event(proc, indev_obj_act, LV_EVENT_CLICKED))
                return;
        }
        if (!send_event(proc, indev_obj_act, LV_EVENT_RELEASED))
            return;
        lv_obj_t *drag_obj = get_dragged_obj(indev_obj_act);
        if (drag_obj && drag_obj->drag_throw && proc->pointer.drag_in_prog) {
            lv_signal_send(drag_obj, LV_SIGNAL_DRAG_THROW_BEGIN, nullptr);
            if (reset_check(proc))
                return;
            if (!send_event(proc, drag_obj, LV_EVENT_DRAG_THROW_BEGIN))
                return;
        }
        // last_obj stays set, because the throw needs to know its object on the following reads.
        proc->pointer.act_obj = nullptr;
        proc->pr_timestamp = 0;
        proc->longpr_rep_timestamp = 0;
    }
    if (proc->pointer.last_obj && !proc->reset_query)
        drag_throw(proc);
}

// Clamps the point to the display, so x = 1300 on a 1280 pixel wide one becomes 1279, then runs
// the press or release step.
void pointer_proc(lv_indev_t *i, lv_indev_data_t *data)
{
    lv_disp_t *d = i->driver.disp;
    lv_coord_t w = lv_disp_get_hor_res(d), h = lv_disp_get_ver_res(d);
    if (data->point.x < 0)
        data->point.x = 0;
    if (data->point.y < 0)
        data->point.y = 0;
    if (data->point.x >= w)
        data->point.x = (lv_coord_t)(w - 1);
    if (data->point.y >= h)
        data->point.y = (lv_coord_t)(h - 1);
    i->proc.pointer.act_point = data->point;
    if (i->proc.state == LV_INDEV_STATE_PR)
        proc_press(&i->proc);
    else
        proc_release(&i->proc);
    // Moved on only after processing, since the movement vector is the difference between the two
    // points.
    i->proc.pointer.last_point = i->proc.pointer.act_point;
}

/* Key sent to the focused object: the widget's control signal, then the key event. */
bool send_key(_lv_indev_proc_t *proc, uint32_t *key)
{
    lv_signal_send(indev_obj_act, LV_SIGNAL_CONTROL, key);
    // A handler may have deleted the focused object; _lv_indev_obj_deleted then leaves
    // indev_obj_act null.
    if (reset_check(proc) || indev_obj_act == nullptr)
        return false;
    lv_event_send(indev_obj_act, LV_EVENT_KEY, key);
    return !reset_check(proc);
}

/* After lv_indev_wait_release a key device ignores everything up to its next release. */
bool waiting_for_release(_lv_indev_proc_t *proc, const lv_indev_data_t *data)
{
    if (data->state == LV_INDEV_STATE_PR && proc->wait_until_release)
        return true;
    if (proc->wait_until_release) {
        proc->wait_until_release = 0;
        proc->pr_timestamp = 0;
        proc->long_pr_sent = 0;
        // Makes the release that ends the wait look like released after released, so no click is
        // sent for the ignored press.
        proc->keypad.last_state = LV_INDEV_STATE_REL;
    }
    return false;
}

/* The start of every keypad and encoder read: the focused object of the device's group becomes
 * the active one, and the previous button state is handed back; false when there is nothing
 * to do. */
bool key_read_start(lv_indev_t *i, const lv_indev_data_t *data, lv_group_t **g, lv_indev_state_t *prev_state)
{
    _lv_indev_proc_t *proc = &i->proc;
    if (waiting_for_release(proc, data))
        return false;
    *g = static_cast<lv_group_t *>(i->group);
    if (*g == nullptr)
        return false;
    indev_obj_act = lv_group_get_focused(*g);
    if (indev_obj_act == nullptr)
        return false;
    *prev_state = proc->keypad.last_state;
    // Callers compare the previous with the new state to tell press, hold and release apart, so
    // the old value is taken before this overwrites it.
    proc->keypad.last_state = data->state;
    proc->keypad.last_key = data->key;
    return true;
}

/* Released after a press on ENTER: the widget's signal, then the click events. */
bool send_click_release(_lv_indev_proc_t *proc)
{
    // Same order as for a pointer, but without a device as the signal's parameter.
    lv_signal_send(indev_obj_act, LV_SIGNAL_RELEASED, nullptr);
    if (reset_check(proc))
        return false;
    if (!proc->long_pr_sent && !send_event(proc, indev_obj_act, LV_EVENT_SHORT_CLICKED))
        return false;
    if (!send_event(proc, indev_obj_act, LV_EVENT_CLICKED))
        return false;
    return send_event(proc, indev_obj_act, LV_EVENT_RELEASED);
}

// Acts on the change between two reads: a new press sends its key, a held key repeats, and a
// release matters only for ENTER. NEXT and PREV go to the group, not to the object.
void keypad_proc(lv_indev_t *i, lv_indev_data_t *data)
{
    _lv_indev_proc_t *proc = &i->proc;
    lv_group_t *g;
    lv_indev_state_t prev_state;
    if (!key_read_start(i, data, &g, &prev_state))
        return;
    uint32_t key = data->key;
    if (prev_state == LV_INDEV_STATE_REL && data->state == LV_INDEV_STATE_PR) {
        proc->pr_timestamp = lv_tick_get();
        proc->long_pr_sent = 0;
        if (key == LV_KEY_ENTER) {
            // ENTER arrives both as a key and as a press, so widgets can react to either one.
            if (!send_key(proc, &key))
                return;
            send_pair(proc, indev_obj_act, LV_SIGNAL_PRESSED, nullptr, LV_EVENT_PRESSED);
        } else if (key == LV_KEY_ESC) {
            if (!send_key(proc, &key))
                return;
            send_event(proc, indev_obj_act, LV_EVENT_CANCEL);
        } else if (key == LV_KEY_NEXT || key == LV_KEY_PREV) {
            // Moving on leaves edit mode first, so the next object does not start out being
            // edited.
            lv_group_set_editing(g, false);
            if (key == LV_KEY_NEXT)
                lv_group_focus_next(g);
            else
                lv_group_focus_prev(g);
        } else {
            send_key(proc, &key);
        }
    } else if (data->state == LV_INDEV_STATE_PR && prev_state == LV_INDEV_STATE_PR) {
        if (key == LV_KEY_ENTER && !send_pair(proc, indev_obj_act, LV_SIGNAL_PRESSING, nullptr, LV_EVENT_PRESSING))
            return;
        // A held key waits for long_press_time once, then repeats after each long_press_rep_time.
        // ENTER repeats as long press events, NEXT and PREV step the focus again, and other keys
        // are sent again.
        if (!proc->long_pr_sent && lv_tick_elaps(proc->pr_timestamp) > i->driver.long_press_time) {
            proc->long_pr_sent = 1;
            proc->longpr_rep_timestamp = lv_tick_get();
            if (key == LV_KEY_ENTER)
                send_pair(proc, indev_obj_act, LV_SIGNAL_LONG_PRESS, nullptr, LV_EVENT_LONG_PRESSED);
        } else if (proc->long_pr_sent && lv_tick_elaps(proc->longpr_rep_timestamp) > i->driver.long_press_rep_time) {
            proc->longpr_rep_timestamp = lv_tick_get();
            if (key == LV_KEY_ENTER)
                send_pair(proc, indev_obj_act, LV_SIGNAL_LONG_PRESS_REP, nullptr, LV_EVENT_LONG_PRESSED_REPEAT);
            else if (key == LV_KEY_NEXT)
                lv_group_focus_next(g);
            else if (key == LV_KEY_PREV)
                lv_group_focus_prev(g);
            else
                send_key(proc, &key);
        }
    } else if (data->state == LV_INDEV_STATE_REL && prev_state == LV_INDEV_STATE_PR) {
        if (key == LV_KEY_ENTER && !send_click_release(proc))
            return;
        proc->pr_timestamp = 0;
        proc->long_pr_sent = 0;
    }
}

// Asks the widget through a signal that fills in the flag; a widget that does not answer counts as
// not editable.
bool is_editable(lv_obj_t *obj)
{
    bool editable = false;
    lv_signal_send(obj, LV_SIGNAL_GET_EDITABLE, &editable);
    return editable;
}

/* The encoder: turning moves the focus, or in edit mode sends LEFT/RIGHT keys; its button is
 * ENTER (a long press toggles edit mode on editable objects). Turns count only while the
 * button is up. */
void encoder_proc(lv_indev_t *i, lv_indev_data_t *data)
{
    _lv_indev_proc_t *proc = &i->proc;
    // Drops turns made while the button is down, so pressing the knob with a slight twist does not
    // move the focus.
    if (data->state != LV_INDEV_STATE_REL)
        data->enc_diff = 0;
    lv_group_t *g;
    lv_indev_state_t prev_state;
    if (!key_read_start(i, data, &g, &prev_state))
        return;
    uint32_t key = data->key;
    // In a group of one there is nowhere to move to, which changes how a long press and its
    // release are treated below.
    bool several = _lv_ll_get_len(&g->obj_ll) > 1;
    if (prev_state == LV_INDEV_STATE_REL && data->state == LV_INDEV_STATE_PR) {
        proc->pr_timestamp = lv_tick_get();
        proc->long_pr_sent = 0;
        if (key == LV_KEY_ENTER) {
            // On an editable object outside edit mode the press is held back, because a click
            // there only starts editing.
            if (lv_group_get_editing(g) || !is_editable(indev_obj_act))
                if (!send_pair(proc, indev_obj_act, LV_SIGNAL_PRESSED, nullptr, LV_EVENT_PRESSED))
                    return;
        } else if (key == LV_KEY_LEFT) {
            // LEFT and RIGHT count as one step of turning, carried out by the loop at the end.
            data->enc_diff--;
        } else if (key == LV_KEY_RIGHT) {
            data->enc_diff++;
        } else if (key == LV_KEY_ESC) {
            if (!send_key(proc, &key))
                return;
            if (!send_event(proc, indev_obj_act, LV_EVENT_CANCEL))
                return;
        } else if (!send_key(proc, &key)) {
            return;
        }
    } else if (data->state == LV_INDEV_STATE_PR && prev_state == LV_INDEV_STATE_PR) {
        if (key == LV_KEY_ENTER && !proc->long_pr_sent &&
            lv_tick_elaps(proc->pr_timestamp) > i->driver.long_press_time) {
            proc->long_pr_sent = 1;
            if (is_editable(indev_obj_act)) {
                /* With nothing else to move to, edit mode is never left. */
                if (several)
                    lv_group_set_editing(g, !lv_group_get_editing(g));
            } else if (!send_pair(proc, indev_obj_act, LV_SIGNAL_LONG_PRESS, nullptr, LV_EVENT_LONG_PRESSED)) {
                return;
            }
        }
    } else if (data->state == LV_INDEV_STATE_REL && prev_state == LV_INDEV_STATE_PR && key == LV_KEY_ENTER) {
        if (!is_editable(indev_obj_act)) {
            if (!send_click_release(proc))
                return;
        } else if (lv_group_get_editing(g)) {
            // After a long press that switched edit mode on, its release must not click as well. A
            // short press while editing clicks and also sends ENTER. A long press that switched
            // the mode off matches neither branch, so its release does nothing.
            if (!proc->long_pr_sent || !several) {
                if (!send_click_release(proc))
                    return;
                uint32_t enter = LV_KEY_ENTER;
                if (!send_key(proc, &enter))
                    return;
            }
        } else if (!proc->long_pr_sent) {
            lv_group_set_editing(g, true); /* a short click on an editable object starts editing */
        }
        proc->pr_timestamp = 0;
        proc->long_pr_sent = 0;
    }
    /* Turning. */
    for (int16_t s = data->enc_diff; s != 0; s = (int16_t)(s > 0 ? s - 1 : s + 1)) {
        // One action per step: enc_diff -2 sends LEFT twice while editing, or else moves the focus
        // back twice.
        if (lv_group_get_editing(g)) {
            lv_group_send_data(g, s < 0 ? LV_KEY_LEFT : LV_KEY_RIGHT);
        } else if (s < 0) {
            lv_group_focus_prev(g);
        } else {
            lv_group_focus_next(g);
        }
        // A handler may reset the device during any step; the remaining steps are then dropped.
        if (reset_check(proc))
            return;
    }
}

/* Hardware buttons pressing fixed points of the screen: a pointer whose point is chosen by the
 * button id. A different button always releases first. */
void button_proc(lv_indev_t *i, lv_indev_data_t *data)
{
    if (i->btn_points == nullptr) {
        LV_LOG_WARN("button input device: no points are set");
        return;
    }
    _lv_indev_proc_t *proc = &i->proc;
    // The points array needs an entry for each btn_id the driver reports.
    proc->pointer.act_point = i->btn_points[data->btn_id];
    // A press counts only when the point is the same as on the last read. Changing from a button
    // at 10,10 to one at 50,50 gives a release on the first read and the press on the second.
    bool same = proc->pointer.last_point.x == proc->pointer.act_point.x &&
                proc->pointer.last_point.y == proc->pointer.act_point.y;
    if (same && data->state == LV_INDEV_STATE_PR)
        proc_press(proc);
    else
        proc_release(proc);
    proc->pointer.last_point = proc->pointer.act_point;
}

} // namespace

void _lv_indev_init(void)
{
    indev_act = nullptr;
    indev_obj_act = nullptr;
}

// Has to run for an object being deleted, so that no device keeps a pointer to it. A device
// pressing the object gets a reset request, which also stops the step in progress.
void _lv_indev_obj_deleted(lv_obj_t *obj)
{
    for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i)) {
        if (i->proc.pointer.act_obj == obj || i->proc.pointer.last_obj == obj)
            lv_indev_reset(i, obj);
        if (i->proc.pointer.last_pressed == obj)
            i->proc.pointer.last_pressed = nullptr;
    }
    if (indev_obj_act == obj)
        indev_obj_act = nullptr;
}

// Periodic task of one device, passed in user_data. It repeats while the driver reports more
// buffered samples, so quick presses between two runs are not lost.
void _lv_indev_read_task(lv_task_t *task)
{
    auto *indev = static_cast<lv_indev_t *>(task->user_data);
    if (indev->driver.disp == nullptr || indev->proc.disabled)
        return;
    indev_act = indev;
    bool more;
    do {
        lv_indev_data_t data;
        more = _lv_indev_read(indev, &data);
        // Applies a reset requested since the last sample, for instance by application code,
        // before the new one is processed.
        reset_query_handler(indev);
        indev_obj_act = nullptr;
        indev->proc.state = data.state;
        // Feeds lv_disp_get_inactive_time; a released device at rest does not count as activity.
        if (data.state == LV_INDEV_STATE_PR || data.enc_diff != 0)
            indev->driver.disp->last_activity_time = lv_tick_get();
        if (indev->driver.type == LV_INDEV_TYPE_POINTER)
            pointer_proc(indev, &data);
        else if (indev->driver.type == LV_INDEV_TYPE_KEYPAD)
            keypad_proc(indev, &data);
        else if (indev->driver.type == LV_INDEV_TYPE_ENCODER)
            encoder_proc(indev, &data);
        else if (indev->driver.type == LV_INDEV_TYPE_BUTTON)
            button_proc(indev, &data);
        // Again after the sample, so a reset made by a handler takes effect before the next one in
        // the loop.
        reset_query_handler(indev);
    } while (more);
    indev_act = nullptr;
    indev_obj_act = nullptr;
}

lv_indev_t *lv_indev_get_act(void) { return indev_act; }
lv_indev_type_t lv_indev_get_type(const lv_indev_t *indev) { return indev ? indev->driver.type : (lv_indev_type_t)LV_INDEV_TYPE_NONE; }

// Requests that a press be forgotten; the state is cleared later by reset_query_handler. A null
// device means all devices, a null object means whatever is pressed. Otherwise only devices
// involved with that object are affected.
void lv_indev_reset(lv_indev_t *indev, lv_obj_t *obj)
{
    if (indev == nullptr) {
        for (lv_indev_t *i = lv_indev_get_next(nullptr); i; i = lv_indev_get_next(i))
            lv_indev_reset(i, obj);
        indev_obj_act = nullptr;
        return;
    }
    if (obj == nullptr || indev->proc.pointer.act_obj == obj || indev->proc.pointer.last_obj == obj)
        indev->proc.reset_query = 1;
    if (obj == nullptr || indev->proc.pointer.last_pressed == obj)
        indev->proc.pointer.last_pressed = nullptr;
    // Cleared at once, unlike the rest, so the running step does not use the object again.
    if (indev_act == indev)
        indev_obj_act = nullptr;
}

// Restarts the timing of a press still held: LONG_PRESSED can come again after the full
// long_press_time.
void lv_indev_reset_long_press(lv_indev_t *indev)
{
    indev->proc.long_pr_sent = 0;
    indev->proc.longpr_rep_timestamp = lv_tick_get();
    indev->proc.pr_timestamp = lv_tick_get();
}

void lv_indev_enable(lv_indev_t *indev, bool en)
{
    // Stops the read task from handling the device; a press under way is kept as it is and goes on
    // once the device is enabled.
    if (indev)
        indev->proc.disabled = en ? 0 : 1;
}

void lv_indev_set_cursor(lv_indev_t *indev, lv_obj_t *cur_obj) { indev->cursor = cur_obj; }
void lv_indev_set_group(lv_indev_t *indev, lv_group_t *group) { indev->group = group; }
// Stores the pointer, not the points, so the array must live as long as the device uses it.
void lv_indev_set_button_points(lv_indev_t *indev, const lv_point_t points[]) { indev->btn_points = points; }

namespace {

// Keypads and encoders have no position; the getters below give fixed values for them and for
// null.
bool has_point(const lv_indev_t *indev)
{
    return indev && (indev->driver.type == LV_INDEV_TYPE_POINTER || indev->driver.type == LV_INDEV_TYPE_BUTTON);
}

} // namespace

void lv_indev_get_point(const lv_indev_t *indev, lv_point_t *point)
{
    if (!has_point(indev)) {
        point->x = -1;
        point->y = -1;
        return;
    }
    *point = indev->proc.pointer.act_point;
}

// Keeps the last recognised direction: neither a new press nor a reset clears it, so it is
// meaningful inside a gesture handler.
lv_gesture_dir_t lv_indev_get_gesture_dir(const lv_indev_t *indev) { return indev->proc.pointer.gesture_dir; }
// Answers for keypads alone; an encoder gives 0, although its key is recorded as well.
uint32_t lv_indev_get_key(const lv_indev_t *indev)
{
    return indev && indev->driver.type == LV_INDEV_TYPE_KEYPAD ? indev->proc.keypad.last_key : 0;
}

bool lv_indev_is_dragging(const lv_indev_t *indev)
{
    // Stays true during a throw after release, since the flag is cleared only when the drag ends.
    return has_point(indev) && indev->proc.pointer.drag_in_prog;
}

void lv_indev_get_vect(const lv_indev_t *indev, lv_point_t *point)
{
    if (!has_point(indev)) {
        point->x = 0;
        point->y = 0;
        return;
    }
    *point = indev->proc.pointer.vect;
}

// Stops a drag or throw before its natural end. LV_RES_INV means there was no drag to end, or that
// a handler reset the device, so the object may be gone.
lv_res_t lv_indev_finish_drag(lv_indev_t *indev)
{
    if (!has_point(indev))
        return LV_RES_INV;
    if (!indev->proc.pointer.drag_in_prog)
        return LV_RES_INV;
    indev->proc.pointer.drag_in_prog = 0;
    indev->proc.pointer.drag_throw_vect = {0, 0};
    lv_obj_t *d = get_dragged_obj(indev->proc.pointer.last_obj);
    if (d == nullptr)
        return LV_RES_INV;
    lv_signal_send(d, LV_SIGNAL_DRAG_END, nullptr);
    if (indev->proc.reset_query)
        return LV_RES_INV;
    lv_event_send(d, LV_EVENT_DRAG_END, nullptr);
    return indev->proc.reset_query ? LV_RES_INV : LV_RES_OK;
}

void lv_indev_wait_release(lv_indev_t *indev)
{
    // Holds until the device reports a release; until then further pressed reads are ignored, and
    // that release sends no click.
    indev->proc.wait_until_release = 1;
}

lv_obj_t *lv_indev_get_obj_act(void) { return indev_obj_act; }

// Depth first: children are tried before the object itself, so the deepest clickable one wins. A
// point outside the parent's hit area never reaches its children.
lv_obj_t *lv_indev_search_obj(lv_obj_t *obj, lv_point_t *point)
{
    if (obj == nullptr || !lv_obj_hittest(obj, point))
        return nullptr;
    for (lv_obj_t *c = lv_obj_get_child(obj, nullptr); c; c = lv_obj_get_child(obj, c)) {
        lv_obj_t *found = lv_indev_search_obj(c, point);
        if (found)
            return found;
    }
    // Null here lets the search go on with siblings and then the parent: a press on a label that
    // is not clickable goes to the button around it.
    if (!obj->click || lv_obj_get_hidden(obj))
        return nullptr;
    // A disabled object is passed over in the same way, unless it is marked to receive events
    // while disabled.
    if ((obj->state & LV_STATE_DISABLED) && !lv_obj_is_protected(obj, LV_PROTECT_EVENT_TO_DISABLED))
        return nullptr;
    return obj;
}

lv_task_t *lv_indev_get_read_task(lv_disp_t *indev)
{
    (void)indev;
    lv_indev_t *i = lv_indev_get_next(nullptr);
    return i ? i->driver.read_task : nullptr;
}
