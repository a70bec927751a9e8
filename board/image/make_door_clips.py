#!/usr/bin/env python3
"""Makes the door stations' camera clips of the board image: four seconds of one of ffmpeg's
moving test sources with a visitor's voice of our own as the sound track, so that what the
door station's microphone hears reaches the unit's speaker, its recordings and the phone.

The voice is synthesised here, a speaker's syllables by formant synthesis: a glottal pulse
train at the voice's pitch (falling over each phrase) through three resonators at the vowel's
formants, each syllable with a soft attack and release, at 16 kHz mono. The two doors have two
voices (a low and a high one) saying different syllables; each clip's sound is as long as its
picture, so both loop together.
Usage: make_door_clips.py OUT_DIR FFMPEG
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 16000
SECONDS = 4
# Formants (Hz) of the vowels a voice speaks.
VOWELS = {"a": (730, 1090, 2440), "e": (530, 1840, 2480), "i": (270, 2290, 3010),
          "o": (570, 840, 2410), "u": (300, 870, 2240)}
BANDWIDTHS = (90, 110, 170)
SYLLABLE_S = 0.22
GAP_S = 0.06
PHRASE_GAP_S = 0.35
LEVEL = 0.5  # peak of the voice, of full scale

# Each door: its camera's test source, the voice's pitch (Hz) and what it says (phrases of vowels).
DOORS = {
    "door_1": ("testsrc2", 118, ["aeo", "iau", "oea"]),
    "door_2": ("testsrc", 215, ["eia", "oue", "aio"]),
}


def resonate(signal, freq, bandwidth):
    """A two-pole resonator (a formant) over the signal."""
    r = math.exp(-math.pi * bandwidth / RATE)
    a1, a2 = 2 * r * math.cos(2 * math.pi * freq / RATE), -r * r
    gain = 1 - r
    out, y1, y2 = [], 0.0, 0.0
    for x in signal:
        y = gain * x + a1 * y1 + a2 * y2
        out.append(y)
        y1, y2 = y, y1
    return out


def syllable(vowel, f0_start, f0_end):
    n = int(RATE * SYLLABLE_S)
    phase, source = 0.0, []
    for i in range(n):
        f0 = f0_start + (f0_end - f0_start) * i / n
        phase += f0 / RATE
        if phase >= 1.0:
            phase -= 1.0
        source.append(1.0 - 2.0 * phase)  # a falling ramp each period: the glottis's pulse
    f1, f2, f3 = VOWELS[vowel]
    b1, b2, b3 = BANDWIDTHS
    voiced = [a + 0.6 * b + 0.25 * c for a, b, c in
              zip(resonate(source, f1, b1), resonate(source, f2, b2), resonate(source, f3, b3))]
    attack, release = int(RATE * 0.03), int(RATE * 0.06)
    return [v * min(1.0, i / attack, (n - i) / release) for i, v in enumerate(voiced)]


def voice(pitch, phrases):
    out = []
    for phrase in phrases:
        for k, vowel in enumerate(phrase):
            # The pitch falls over the phrase, as a statement's does.
            start = pitch * (1.1 - 0.1 * k)
            out += syllable(vowel, start, start * 0.95)
            out += [0.0] * int(RATE * GAP_S)
        out += [0.0] * int(RATE * PHRASE_GAP_S)
    total = RATE * SECONDS
    out = (out + [0.0] * total)[:total]
    peak = max(abs(v) for v in out) or 1.0
    return b"".join(struct.pack("<h", int(LEVEL * v / peak * 32767)) for v in out)


def main():
    out_dir, ffmpeg = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (source, pitch, phrases) in DOORS.items():
            wav_path = os.path.join(tmp, name + ".wav")
            with wave.open(wav_path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(voice(pitch, phrases))
            # At a quarter of 720p: each channel decodes its own copy 25 times a second.
            subprocess.run([ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "%s=size=640x360:rate=25" % source, "-i", wav_path, "-t", str(SECONDS), "-c:v", "libx264",
                            "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "48k",
                            "-ar", str(RATE), "-ac", "1", os.path.join(out_dir, name + ".mp4")], check=True)


if __name__ == "__main__":
    main()
