#!/usr/bin/env python3
"""Writes a settings store for a fresh per-user folder with a two-scene schedule.

Usage: make_store.py STORE_FILE --mode timeOfDay|interval --first FILE --second FILE
                     [--boundary-minutes N] [--auto-go-live fullscreen] [--selected first|second]
                     [--audio] [--set KEY=TEXT ...]

The first scene shows FIRST on display 0, the second SECOND. On the time-of-day schedule the first
scene runs from midnight to the boundary (minutes after midnight, local time) and the second from
there to the end of the day (an empty FILE leaves that scene without content, to be
added through the canvas); on the interval schedule both run without a duration, so only a cue
moves on. Videos loop the standard way (the seamless mode prepares extended loop files first).
--audio plays the videos' sound (it is off otherwise).
--set stores further text settings as they are (a network sync role, the last server).
"""
import argparse
import json
import os


def item(path):
    image = os.path.splitext(path)[1].lower() in (".png", ".jpg", ".jpeg", ".bmp", ".gif", ".svg")
    # type: 0 video, 1 image; fitMode 0 fit; refreshInterval 0 never
    return {"type": 1 if image else 0, "path": path, "fitMode": 0, "refreshInterval": 0}


def scene_common(scene_id, name, path, audio=False):
    return {
        "id": scene_id,
        "name": name,
        "displayMode": 0,
        "canvasExtension": {"left": 0, "top": 0, "right": 0, "bottom": 0},
        "contentItems": {"0": item(path)} if path else {},
        "audioEnabled": {"0": audio} if path else {},
        "waitForVideos": False,
    }


def main():
    p = argparse.ArgumentParser()
    p.add_argument("store")
    p.add_argument("--mode", choices=["timeOfDay", "interval"], required=True)
    p.add_argument("--first", required=True)
    p.add_argument("--second", required=True)
    p.add_argument("--boundary-minutes", type=int, default=720)
    p.add_argument("--auto-go-live", default="off")
    p.add_argument("--selected", choices=["first", "second"], default="first")
    p.add_argument("--audio", action="store_true")
    p.add_argument("--set", action="append", default=[], metavar="KEY=TEXT")
    a = p.parse_args()

    first_tod = dict(scene_common("tod-first", "First", a.first, a.audio), startMinutes=0, endMinutes=a.boundary_minutes)
    second_tod = dict(scene_common("tod-second", "Second", a.second, a.audio), startMinutes=a.boundary_minutes,
                      endMinutes=1440)
    first_iv = dict(scene_common("iv-first", "First", a.first, a.audio), durationMinutes=None, midiMapping=None)
    second_iv = dict(scene_common("iv-second", "Second", a.second, a.audio), durationMinutes=None, midiMapping=None)
    schedule = {
        "activeMode": a.mode,
        "timeOfDaySchedule": {"daySchedules": {"everyDay": {"dayType": "everyDay",
                                                            "scenes": [first_tod, second_tod]}}},
        "intervalSchedule": {"scenes": [first_iv, second_iv]},
    }
    pick = 0 if a.selected == "first" else 1
    values = {
        "prefs_schema_version": 1,
        "has_seen_welcome": True,
        "last_run_version": "0.5.0+1",
        "looping_mode": "standard",
        "auto_go_live": a.auto_go_live,
        "schedule_data": json.dumps(schedule),
        "selected_schedule_day_type": "everyDay",
        "selected_schedule_scene_id": [first_tod, second_tod][pick]["id"],
        "selected_interval_scene_id": [first_iv, second_iv][pick]["id"],
    }
    for entry in a.set:
        key, sep, text = entry.partition("=")
        if not sep or not key:
            p.error("--set takes KEY=TEXT, not " + entry)
        values[key] = text
    os.makedirs(os.path.dirname(a.store), exist_ok=True)
    with open(a.store, "w", encoding="utf-8") as f:
        json.dump({"format": "quorvel_preferences", "formatVersion": 1, "values": values}, f, indent=1)


if __name__ == "__main__":
    main()
