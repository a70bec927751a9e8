#!/usr/bin/env python3
"""Makes the ring tones of the board image from melodies of our own.

Each tone is synthesised here (a few harmonics with a soft attack and decay per note) at
16 kHz mono, then encoded to MP3 with ffmpeg; the unlock tone is also kept as raw 16-bit PCM.
Usage: make_rings.py OUT_DIR FFMPEG
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 16000

# Note names to MIDI numbers; melodies are (note, beats) with "-" for a rest.
NOTES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6, "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}


def midi(name):
    return 12 * (int(name[-1]) + 1) + NOTES[name[:-1]]


def freq(name):
    return 440.0 * 2 ** ((midi(name) - 69) / 12)


MELODIES = {
    "ring_01": (140, "E5:1 C5:1 D5:1 G4:2 - G4:1 D5:1 E5:1 C5:2"),
    "ring_02": (160, "C5:1 E5:1 G5:1 C6:2 G5:1 E5:1 C5:2"),
    "ring_03": (120, "G4:1 G4:1 A4:2 G4:2 C5:2 B4:4"),
    "ring_04": (180, "A4:1 C5:1 E5:1 A5:1 E5:1 C5:1 A4:2"),
    "ring_05": (150, "D5:1 F#5:1 A5:2 F#5:1 D5:1 A4:2"),
    "ring_06": (200, "E5:1 E5:1 - E5:1 - C5:1 E5:1 - G5:2 - G4:2"),
    "ring_07": (130, "C5:2 G4:2 A4:2 E4:2 F4:2 C4:2"),
    "ring_08": (170, "B4:1 D5:1 G5:1 B5:2 G5:1 D5:1 B4:2"),
    "ring_09": (110, "F4:1 A4:1 C5:1 F5:3 - F5:1 C5:1 A4:1 F4:3"),
    "ring_10": (190, "G5:1 F5:1 E5:1 D5:1 C5:2 G4:2"),
    "ring_11": (145, "A4:1 B4:1 C#5:1 E5:2 C#5:1 A4:2"),
    "ring_12": (125, "D4:1 F4:1 A4:1 D5:2 A4:1 F4:1 D4:2"),
    "unlock": (240, "C6:1 G5:1 C6:2"),
    "alarm": (300, "A5:1 E5:1 A5:1 E5:1 A5:1 E5:1 A5:1 E5:1"),
    "internal_call": (160, "E5:1 G5:1 E5:1 G5:1 - E5:1 G5:1"),
    "message_english": (200, "C5:1 D5:1 E5:1 - E5:1 D5:1 C5:1"),
    "message_chinese": (200, "G4:1 A4:1 C5:1 - C5:1 A4:1 G4:1"),
    "message_french": (200, "E4:1 G4:1 B4:1 - B4:1 G4:1 E4:1"),
    "message_italian": (200, "F4:1 A4:1 C5:1 - C5:1 A4:1 F4:1"),
    "message_russian": (200, "D4:1 F4:1 A4:1 - A4:1 F4:1 D4:1"),
    "unlock_message": (220, "C6:1 G5:1 C6:2 - E5:1 G5:1 C6:1"),
    "nobody_home": (150, "G5:1 E5:1 C5:2 - C5:1 E5:1 G5:2"),
}


def synth(tempo, score):
    beat = 60.0 / tempo
    out = []
    for item in score.split():
        name, beats = (item.split(":") + ["1"])[:2] if item != "-" else ("-", "1")
        n = int(RATE * beat * float(beats))
        if name == "-":
            out.extend([0.0] * n)
            continue
        f = freq(name)
        attack = int(RATE * 0.01)
        for i in range(n):
            t = i / RATE
            env = min(1.0, i / attack) * math.exp(-3.0 * i / n)
            v = math.sin(2 * math.pi * f * t) + 0.3 * math.sin(4 * math.pi * f * t) + 0.1 * math.sin(6 * math.pi * f * t)
            out.append(0.45 * env * v / 1.4)
    out.extend([0.0] * int(RATE * 0.05))
    return b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in out)


def main():
    out_dir, ffmpeg = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (tempo, score) in MELODIES.items():
            pcm = synth(tempo, score)
            wav_path = os.path.join(tmp, name + ".wav")
            with wave.open(wav_path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(pcm)
            subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", wav_path, "-ac", "1", "-ar",
                            str(RATE), "-c:a", "libmp3lame", "-b:a", "48k", os.path.join(out_dir, name + ".mp3")],
                           check=True)
            if name == "unlock":
                with open(os.path.join(out_dir, "unlock.pcm"), "wb") as f:
                    f.write(pcm)


if __name__ == "__main__":
    main()
