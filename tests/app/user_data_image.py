#!/usr/bin/env python3
"""Reads a settings file image (304 bytes, little-endian) on its own, by offsets, and prints one
"name value" line per field, so that a test can compare what the monitor wrote with what the
file format says. Written apart from the monitor's record on purpose."""
import struct
import sys

SIZE = 304
WINDOW_WORDS = ("second", "minute", "hour", "day", "month", "year",
                "weekday", "yday", "isdst", "gmtoff", "spare")

# (offset, struct code, name) for the plain fields.
FIELDS = [
    (0, "i", "upgrade_state"),
    (4, "B", "home_mode"), (5, "B", "auto_record_mode"), (6, "B", "always_monitor_mode"),
    (7, "B", "wifi_enable"), (8, "B", "motion_enable"), (9, "B", "motion_channel"),
    (10, "B", "motion_record_mode"), (11, "B", "motion_sensitivity"),
    (12, "B", "motion_timer_enable"), (13, "B", "motion_lcd_on"),
    (104, "B", "touch_tone_enable"), (105, "B", "ring_mute"),
    (108, "i", "door1_ring_index"), (112, "i", "door2_ring_index"),
    (116, "i", "intercom_ring_index"), (120, "i", "ring_time"), (124, "B", "melody_enable"),
    (128, "i", "ring_volume"), (132, "i", "talk_volume"), (136, "i", "intercom_ring_volume"),
    (140, "i", "intercom_talk_volume"), (144, "i", "standby_time_level"),
    (148, "B", "standby_wallpaper"), (152, "i", "brightness"), (156, "B", "loop_playback_mode"),
    (160, "i", "loop_playback_start"), (164, "i", "loop_playback_end"),
    (168, "B", "night_mode_enable"), (172, "i", "night_mode_start"), (176, "i", "night_mode_end"),
    (180, "i", "wallpaper_items"), (184, "B", "background_image"),
    (236, "i", "door1_video_format"), (240, "i", "door2_video_format"),
    (244, "i", "cctv1_video_format"), (248, "i", "cctv2_video_format"),
    (268, "B", "language"), (269, "B", "intercom_enable"), (270, "B", "unit_id"),
    (271, "B", "door1_unlock_time"), (272, "B", "door2_unlock_time"),
    (283, "B", "push_delay"), (284, "B", "push_enable"), (285, "B", "alarm_auto_record"),
    (286, "B", "alarm1_armed"), (287, "B", "alarm1_triggered"), (288, "B", "alarm2_armed"),
    (289, "B", "alarm2_triggered"), (291, "B", "user_ring_enable"),
    (292, "i", "door1_user_ring"), (296, "i", "door2_user_ring"),
    (300, "B", "nobody_home_reminder"), (301, "B", "door1_power_mode"),
    (302, "B", "door2_power_mode"),
]
RESERVED = [14, 15, 106, 107, 125, 126, 127, 149, 150, 151, 157, 158, 159, 169, 170, 171,
            185, 186, 187, 277, 282, 290, 303]


def main():
    data = open(sys.argv[1], "rb").read()
    print("size", len(data))
    if len(data) != SIZE:
        return 1
    for off, code, name in FIELDS:
        print(name, struct.unpack_from("<" + code, data, off)[0])
    for base, name in ((16, "motion_timer_start"), (60, "motion_timer_end")):
        for word, value in zip(WINDOW_WORDS, struct.unpack_from("<11i", data, base)):
            print("%s.%s" % (name, word), value)
    groups = struct.unpack_from("<12i", data, 188)
    for i, value in enumerate(groups):
        print("picture_adjust.%d.%d" % (i // 3, i % 3), value)
    for i, value in enumerate(struct.unpack_from("<4i", data, 252)):
        print("locked_video_format.%d" % i, value)
    for off, name in ((273, "service_password"), (278, "security_password")):
        digits = struct.unpack_from("<4s", data, off)[0]
        print(name, digits.decode("latin-1"))
    print("reserved_nonzero", ",".join(str(o) for o in RESERVED if data[o]) or "none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
