"""Artwork of the resource pack: every item, its picture and, where other code knows it by
number, its fixed place in the pack.

Pictures are drawn by the pack builder: a glyph of Debian's Material Icons font (named as in
the font's codepoint table) on an optional plate, or one of the builder's own drawings. Items
with a fixed place keep exactly that offset and length; the others are laid out after them.

Fields: name, size (w, h), drawing, colours, place (offset, length) or None.
"""

# Colours of the dark theme's artwork.
WHITE = (255, 255, 255, 255)
GREY = (150, 150, 150, 255)
DARK = (40, 40, 40, 255)
RED = (230, 50, 40, 255)
GREEN = (52, 156, 16, 255)
BLUE = (30, 130, 230, 255)
AMBER = (245, 170, 20, 255)
SKY = (90, 170, 240, 255)

# (name, (w, h), drawing, place)
# drawing: ("glyph", icon name, colour) | ("plate", icon name, glyph colour, plate colour)
#          | ("disc", colour) | ("ring", colour) | ("badge", text-free dot colour)
#          | ("locked", icon name, colour): the glyph with a small lock at its lower right
#          | ("still",) for the picture of the phone-app screens
#          | ("frame", colour): the band of a one-row number roller (lines above and below it)
ICONS = [
    # Status bar of the standby screen: fixed places known by number.
    ("mode_photo", (54, 54), ("glyph", "photo_camera", WHITE), (4, 547)),
    ("mode_video", (54, 54), ("glyph", "videocam", WHITE), (556, 514)),
    ("autorec_on", (54, 54), ("plate", "fiber_smart_record", WHITE, GREEN), (1076, 932)),
    ("autorec_off", (54, 54), ("glyph", "fiber_smart_record", GREY), (2012, 778)),
    ("sd_card", (54, 54), ("glyph", "sd_card", WHITE), (2796, 497)),
    ("sd_full", (54, 54), ("plate", "sd_card_alert", WHITE, RED), (3300, 743)),
    ("record", (54, 54), ("glyph", "fiber_manual_record", RED), (22184, 1523)),
    # Weather of the photo frame: fixed places known by number.
    ("weather_sunny", (72, 70), ("glyph", "wb_sunny", AMBER), (33424, 677)),
    ("weather_cloudy", (72, 70), ("glyph", "cloud", WHITE), (34896, 875)),
    ("weather_rainy", (72, 70), ("glyph", "umbrella", SKY), (165236, 818)),
    ("weather_snowy", (72, 70), ("glyph", "ac_unit", WHITE), (170808, 683)),
    # Close button of the photo frame: a fixed offset.
    ("frame_close", (100, 100), ("plate", "close", WHITE, DARK), (217916, 2400)),
    # Toast kinds 0 (done), 1 (information), 2 (error): fixed places known by number.
    ("toast_error", (40, 40), ("glyph", "error", RED), (224212, 546)),
    ("toast_ok", (40, 40), ("glyph", "check_circle", GREEN), (227576, 416)),
    ("toast_info", (40, 40), ("glyph", "info", BLUE), (229108, 419)),
    # Still picture of the phone-app screens: a fixed place known by number.
    ("app_view", (360, 240), ("still",), (229532, 3460)),

    # Navigation and dialogs.
    ("back", (50, 50), ("glyph", "arrow_back", WHITE), None),
    ("back_small", (43, 43), ("glyph", "arrow_back", WHITE), None),
    ("row_arrow", (40, 40), ("glyph", "chevron_right", GREY), None),
    ("dialog_cancel", (40, 40), ("glyph", "close", WHITE), None),
    ("dialog_confirm", (40, 40), ("glyph", "check", WHITE), None),
    ("dialog_ok", (40, 40), ("glyph", "done", WHITE), None),
    ("choice_off", (40, 40), ("glyph", "radio_button_unchecked", GREY), None),
    ("choice_on", (40, 40), ("glyph", "radio_button_checked", GREEN), None),
    ("tick_off", (40, 40), ("glyph", "check_box_outline_blank", GREY), None),
    ("tick_on", (40, 40), ("glyph", "check_box", GREEN), None),
    ("roller_frame", (70, 182), ("frame", GREY), None),
    ("plus", (44, 44), ("glyph", "add", WHITE), None),
    ("minus", (44, 44), ("glyph", "remove", WHITE), None),
    ("reset", (44, 44), ("glyph", "restart_alt", WHITE), None),
    ("delete", (45, 45), ("glyph", "delete", WHITE), None),
    ("key_delete", (40, 40), ("glyph", "backspace", WHITE), None),
    ("key_ok", (40, 40), ("glyph", "keyboard_return", WHITE), None),
    ("eye_open", (40, 40), ("glyph", "visibility", WHITE), None),
    ("eye_closed", (40, 40), ("glyph", "visibility_off", WHITE), None),
    ("system_time", (44, 44), ("glyph", "schedule", WHITE), None),

    # Home screen.
    ("logo", (200, 60), ("glyph", "home", WHITE), None),
    ("home_monitor", (120, 120), ("plate", "videocam", WHITE, BLUE), None),
    ("home_cctv", (120, 120), ("plate", "camera_outdoor", WHITE, BLUE), None),
    ("home_intercom", (120, 120), ("plate", "phone_in_talk", WHITE, GREEN), None),
    ("home_playback", (120, 120), ("plate", "video_library", WHITE, AMBER), None),
    ("home_settings", (120, 120), ("plate", "settings", WHITE, DARK), None),
    ("home_security", (120, 120), ("plate", "security", WHITE, RED), None),
    ("mode_at_home", (60, 60), ("glyph", "home", WHITE), None),
    ("mode_leave_home", (60, 60), ("glyph", "directions_walk", WHITE), None),
    ("mode_dnd", (60, 60), ("glyph", "do_not_disturb_on", WHITE), None),
    ("topbar_wifi", (43, 43), ("glyph", "wifi", WHITE), None),
    ("topbar_wifi_off", (43, 43), ("glyph", "wifi_off", GREY), None),
    ("topbar_sd", (43, 43), ("glyph", "sd_card", WHITE), None),
    ("topbar_sd_off", (43, 43), ("glyph", "sd_card", GREY), None),
    ("topbar_security", (43, 43), ("glyph", "shield", WHITE), None),
    ("topbar_autorec", (43, 43), ("glyph", "fiber_smart_record", WHITE), None),
    ("topbar_autorec_off", (43, 43), ("glyph", "fiber_smart_record", GREY), None),
    ("new_media", (20, 20), ("disc", RED), None),
    # Home screen: main button icons, busy badge and the top bar's states.
    ("home_btn_monitor", (64, 64), ("glyph", "videocam", WHITE), None),
    ("home_btn_cctv", (64, 64), ("glyph", "camera_outdoor", WHITE), None),
    ("home_btn_intercom", (64, 64), ("glyph", "phone_in_talk", WHITE), None),
    ("home_btn_playback", (64, 64), ("glyph", "video_library", WHITE), None),
    ("home_btn_unlock", (64, 64), ("glyph", "lock_open", WHITE), None),
    ("home_busy", (30, 30), ("glyph", "phone_locked", AMBER), None),
    ("topbar_settings", (43, 43), ("glyph", "settings", WHITE), None),
    ("topbar_security_on", (43, 43), ("glyph", "verified_user", GREEN), None),
    ("topbar_security_warn", (43, 43), ("glyph", "gpp_maybe", AMBER), None),

    # Monitor and call screens (circular image buttons and their icons).
    ("btn_unlock", (100, 100), ("plate", "lock_open", WHITE, GREEN), None),
    ("btn_unlock_centre", (160, 160), ("plate", "lock_open", WHITE, GREEN), None),
    ("btn_snapshot", (100, 100), ("plate", "photo_camera", WHITE, DARK), None),
    ("btn_record", (100, 100), ("plate", "fiber_manual_record", WHITE, DARK), None),
    ("btn_record_on", (100, 100), ("plate", "fiber_manual_record", RED, DARK), None),
    ("btn_switch", (100, 100), ("plate", "switch_video", WHITE, DARK), None),
    ("btn_adjust", (100, 100), ("plate", "tune", WHITE, DARK), None),
    ("btn_talk", (100, 100), ("plate", "call", WHITE, GREEN), None),
    ("btn_hangup", (100, 100), ("plate", "call_end", WHITE, RED), None),
    ("btn_back", (100, 100), ("plate", "arrow_back", WHITE, DARK), None),
    ("call", (60, 60), ("glyph", "call", WHITE), None),
    ("answer", (60, 60), ("glyph", "call", GREEN), None),
    ("hangup", (60, 60), ("glyph", "call_end", RED), None),
    ("volume", (60, 60), ("glyph", "volume_up", WHITE), None),
    ("microphone", (60, 60), ("glyph", "mic", WHITE), None),
    ("room", (84, 84), ("glyph", "meeting_room", WHITE), None),
    ("brightness", (44, 44), ("glyph", "brightness_6", WHITE), None),
    ("contrast", (44, 44), ("glyph", "contrast", WHITE), None),
    ("colour", (44, 44), ("glyph", "palette", WHITE), None),

    # Always-monitoring tour: the pause button (pause while touring, play while paused).
    ("btn_pause", (100, 100), ("plate", "pause", WHITE, DARK), None),
    ("btn_play", (100, 100), ("plate", "play_arrow", WHITE, DARK), None),

    # Playback.
    ("play_badge", (60, 60), ("glyph", "play_circle", WHITE), None),
    ("kind_photo", (40, 40), ("glyph", "photo", WHITE), None),
    ("kind_video", (40, 40), ("glyph", "movie", WHITE), None),
    ("kind_photo_on", (40, 40), ("glyph", "photo", AMBER), None),
    ("kind_video_on", (40, 40), ("glyph", "movie", AMBER), None),
    ("alarm_badge", (48, 48), ("glyph", "notifications_active", RED), None),
    ("play", (100, 100), ("glyph", "play_arrow", WHITE), None),
    ("pause", (100, 100), ("glyph", "pause", WHITE), None),
    ("page_left", (60, 60), ("glyph", "chevron_left", WHITE), None),
    ("page_right", (60, 60), ("glyph", "chevron_right", WHITE), None),
    ("source_swap", (45, 45), ("glyph", "swap_horiz", WHITE), None),
    ("delete_all", (45, 45), ("glyph", "delete_sweep", WHITE), None),

    # Alarm and security.
    ("alarm", (80, 80), ("glyph", "notifications_active", RED), None),
    ("alarm_siren", (175, 220), ("glyph", "notifications_active", WHITE), None),
    ("records", (80, 80), ("glyph", "list_alt", WHITE), None),
    ("sensor_normal", (60, 60), ("glyph", "sensors", GREEN), None),
    ("sensor_alarm", (60, 60), ("glyph", "sensors", RED), None),
    ("check_pattern", (40, 40), ("glyph", "fact_check", WHITE), None),
    ("motion", (43, 43), ("glyph", "directions_run", WHITE), None),
    ("motion_off", (43, 43), ("glyph", "directions_run", GREY), None),

    # Wi-Fi pages: signal levels, open and locked.
    ("wifi_0", (44, 44), ("glyph", "signal_wifi_0_bar", WHITE), None),
    ("wifi_1", (44, 44), ("glyph", "network_wifi_1_bar", WHITE), None),
    ("wifi_2", (44, 44), ("glyph", "network_wifi_2_bar", WHITE), None),
    ("wifi_3", (44, 44), ("glyph", "network_wifi_3_bar", WHITE), None),
    ("wifi_4", (44, 44), ("glyph", "signal_wifi_4_bar", WHITE), None),
    ("wifi_lock_0", (44, 44), ("locked", "signal_wifi_0_bar", WHITE), None),
    ("wifi_lock_1", (44, 44), ("locked", "network_wifi_1_bar", WHITE), None),
    ("wifi_lock_2", (44, 44), ("locked", "network_wifi_2_bar", WHITE), None),
    ("wifi_lock_3", (44, 44), ("locked", "network_wifi_3_bar", WHITE), None),
    ("wifi_lock_4", (44, 44), ("locked", "signal_wifi_4_bar", WHITE), None),
]

# The wallpaper of the home screen and the photo frame: a JPEG of the screen's size. A dusk
# over hills, dark where the screens put their white texts; no pixel of it is black, which
# the screens take as the video's colour key.
WALLPAPER = {"size": (1280, 800), "quality": 90, "seed": 7,
             "sky": [(0.0, (12, 20, 46)), (0.45, (34, 42, 92)), (0.68, (96, 74, 128)), (0.78, (150, 98, 118)),
                     (1.0, (60, 40, 70))],
             "glow": ((880, 560), 420, (200, 120, 90), 0.55),
             "stars": 170, "moon": ((1040, 150), 38, (236, 232, 214)), "halo": (120, (60, 60, 70), 0.8),
             # Hills from the farthest to the nearest: colour, base line, height, waves.
             "hills": [((92, 78, 130), 520, 60, 4), ((70, 60, 110), 575, 55, 4), ((44, 40, 80), 640, 50, 3),
                       ((26, 26, 52), 705, 40, 3)],
             # A fine grain (its spread in levels): the screen's 16-bit colours would show the
             # sky's gradient in bands without it.
             "grain": 4}

# The key tone: raw 16-bit mono PCM at 8000 Hz, a short beep with a soft edge.
KEYTONE = {"name": "keytone", "place": (180896, 2750), "rate": 8000, "freq": 1200, "level": 0.45,
           "attack_ms": 6, "release_ms": 60}

# The placeholder frame of the phone-app view: an H.264 IDR picture made by the build's encoder.
PLACEHOLDER = {"name": "placeholder_h264", "place": (29984, 797)}

# The pack is at least this long: every picture lies between offset 4 and this end.
PACK_MIN_SIZE = 242770
# The first bytes are no item.
PACK_FIRST_ITEM = 4
