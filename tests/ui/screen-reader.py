#!/usr/bin/python3
# Reads one application over the AT-SPI bus, as a screen reader does, and
# answers line commands on standard input (Debian's pyatspi belongs to the
# system's Python, hence the fixed interpreter):
#   find PID           wait for the application of that process: "found NAME"
#   dump               every showing accessible: "node ROLE|NAME|TEXT", then "end"
#   press NAME         the button of that name's first action: "pressed NAME"
#   type NAME|TEXT     the editable text of that name set to TEXT: "typed NAME"
# From the start it listens for what is announced; each event of the found
# application comes out as "event TYPE|ROLE|NAME|DATA". A failure comes out as
# "error WHAT"; the end of the input ends it.
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

import pyatspi  # noqa: E402

EVENTS = ("object:property-change:accessible-name", "object:text-changed", "object:state-changed")
app = None
pid = None


def say(line):
    print(line.replace("\n", " "), flush=True)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def walk(node):
    if node is None:
        return
    yield node
    for child in node:
        yield from walk(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def offers(query):
    try:
        query()
        return True
    except NotImplementedError:
        return False


def named(name, wanted):
    for node in walk(app):
        if node.name == name and showing(node) and wanted(node):
            return node
    return None


def on_event(event):
    try:
        if app is None or event.source is None or event.source.get_process_id() != pid:
            return
        data = event.any_data if isinstance(event.any_data, (str, int, float)) else ""
        source = event.source
        kind = event.type
        if kind.startswith("object:state-changed"):
            kind += ":on" if event.detail1 else ":off"
        say(f"event {kind}|{source.getRoleName()}|{source.name}|{data}")
    except GLib.Error as e:
        say(f"error event: {e.message}")


def find(wanted, deadline):
    global app, pid
    pid = wanted
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.get_process_id() == pid:
            app = candidate
            say(f"found {app.name}")
            return False
    if GLib.get_monotonic_time() > deadline:
        say(f"error no application of process {pid} on the desktop")
        return False
    return True


def command(line):
    verb, _, rest = line.partition(" ")
    if verb == "find":
        deadline = GLib.get_monotonic_time() + 30 * 1000000
        if find(int(rest), deadline):
            GLib.timeout_add(100, find, int(rest), deadline)
        return
    if app is None:
        say("error no application found yet")
    elif verb == "dump":
        for node in walk(app):
            if showing(node) or node is app:
                say(f"node {node.getRoleName()}|{node.name}|{text_of(node)}")
        say("end")
    elif verb == "press":
        button = named(rest, lambda n: offers(n.queryAction))
        if button is None:
            say(f"error no button {rest}")
        else:
            button.queryAction().doAction(0)
            say(f"pressed {rest}")
    elif verb == "type":
        name, _, value = rest.partition("|")
        field = named(name, lambda n: offers(n.queryEditableText))
        if field is None:
            say(f"error no text field {name}")
        else:
            field.queryEditableText().setTextContents(value)
            say(f"typed {name}")
    else:
        say(f"error unknown command {verb}")


pending = b""


def on_input(source, condition):
    global pending
    chunk = os.read(sys.stdin.fileno(), 4096)
    if not chunk:
        pyatspi.Registry.stop()
        return False
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        try:
            command(line.decode())
        except GLib.Error as e:
            say(f"error {e.message}")
    return True


pyatspi.Registry.registerEventListener(on_event, *EVENTS)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
say("ready")
pyatspi.Registry.start()
