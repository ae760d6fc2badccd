#!/usr/bin/env python3
"""Writes examples/chime.wav: 40 samples of a fading 1 kHz tone, 8000 Hz, 8-bit mono, with
Python's standard wave module. Run from the project folder: python3 examples/make_example.py"""

import math
import os
import wave

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "chime.wav")
samples = bytes(
    round(128 + 100 * math.exp(-n / 15) * math.sin(2 * math.pi * 1000 * n / 8000)) for n in range(40)
)
with wave.open(path, "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(1)  # 8-bit samples are unsigned in WAVE files
    out.setframerate(8000)
    out.writeframes(samples)
