#!/usr/bin/env python3
"""Outside check of `vmprobe gl-info` and of the answer without a usable GL.

gl-info makes the surfaceless EGL context and the renderer over a fresh
render scene and prints exactly:

    gl VERSION
    renderer NAME
    functions N of N resolved
    shaders 37 compiled
    programs 32 linked
    block Constants1 binding 0 size 16 cameraScaleX 0 ...
    (one line per constant block, sizes and offsets read back from GL)
    memory query failed budget 1073741824
    start-up ms T

The version must be at least 3.3; the renderer must be the one that
eglinfo reports for the surfaceless platform's core profile (where this
eglinfo prints no renderer, GL's own string is read here through libEGL;
when neither can be had the comparison is skipped with a note). The block
lines are compared with the std140 layouts the renderer writes.

With MESA_GL_VERSION_OVERRIDE=3.2 no 3.3 core context can be had: gl-info
prints the one line "no renderer: REASON" and exits 1, and gl-shot exits 1
too, neither by a signal.

Usage: check_gl_info.py VMPROBE WORK_DIR
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys

BLOCK_LINES = [
    "block Constants1 binding 0 size 16 cameraScaleX 0 cameraScaleY 4 cameraScaleFactor 8",
    "block Constants2 binding 1 size 240 worldProjectionMatrix 0 worldMatrix 64 clipBoxMatrix 128 colorTint 192 "
    "colorBackface 208 transparencyMultiplier 224 objectId 228 objectType 232",
    "block DirLightning binding 2 size 144 dirLightCount 0 dirLights[0].direction 16 dirLights[0].colour 32 "
    "dirLights[1].direction 48",
    "block HighlightRegion binding 3 size 48 highlightColor 0 highlightCentrum 16 highlightRadius 32 "
    "highlightFunction 36",
]


def probe_environment(extra=None):
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment["EGL_PLATFORM"] = "surfaceless"
    environment.update(extra or {})
    return environment


def eglinfo_renderer():
    """The surfaceless platform's core-profile renderer as eglinfo prints
    it, or None with the reason."""
    tool = shutil.which("eglinfo")
    if not tool:
        return None, "eglinfo is not installed"
    done = subprocess.run([tool], capture_output=True, timeout=120, env=probe_environment())
    section = None
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        heading = re.match(r"^(\w[\w ]*) platform:\s*$", line)
        if heading:
            section = heading.group(1)
            continue
        if section == "Surfaceless":
            found = re.match(r"^\s*OpenGL core profile renderer:\s*(.*?)\s*$", line)
            if found:
                return found.group(1), None
    return None, "eglinfo prints no surfaceless core-profile renderer"


def egl_renderer():
    """GL_RENDERER of a 3.3 core context on the surfaceless platform, read
    through libEGL, or None with the reason."""
    try:
        egl = ctypes.CDLL("libEGL.so.1")
    except OSError as error:
        return None, f"no libEGL: {error}"
    egl.eglGetProcAddress.restype = ctypes.c_void_p
    egl.eglGetProcAddress.argtypes = [ctypes.c_char_p]
    address = egl.eglGetProcAddress(b"eglGetPlatformDisplayEXT")
    if not address:
        return None, "no eglGetPlatformDisplayEXT"
    get_display = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)(address)
    display = get_display(0x31DD, None, None)  # EGL_PLATFORM_SURFACELESS_MESA
    egl.eglInitialize.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    if not display or not egl.eglInitialize(display, None, None):
        return None, "no surfaceless display"
    egl.eglBindAPI(0x30A2)  # EGL_OPENGL_API
    config, count = ctypes.c_void_p(), ctypes.c_int()
    attributes = (ctypes.c_int * 5)(0x3040, 0x0008, 0x3033, 0, 0x3038)  # OpenGL, no surface
    egl.eglChooseConfig.argtypes = [ctypes.c_void_p] * 3 + [ctypes.c_int, ctypes.c_void_p]
    if not egl.eglChooseConfig(display, attributes, ctypes.byref(config), 1, ctypes.byref(count)) or not count.value:
        return None, "no EGL configuration"
    # Version 3.3, core profile.
    context_attributes = (ctypes.c_int * 7)(0x3098, 3, 0x30FB, 3, 0x30FD, 1, 0x3038)
    egl.eglCreateContext.restype = ctypes.c_void_p
    egl.eglCreateContext.argtypes = [ctypes.c_void_p] * 4
    context = egl.eglCreateContext(display, config, None, context_attributes)
    egl.eglMakeCurrent.argtypes = [ctypes.c_void_p] * 4
    if not context or not egl.eglMakeCurrent(display, None, None, context):
        return None, "no 3.3 core context"
    get_string = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.c_uint)(egl.eglGetProcAddress(b"glGetString"))
    renderer = get_string(0x1F01)  # GL_RENDERER
    return (renderer.decode("utf-8", "replace"), None) if renderer else (None, "no GL_RENDERER")


def renderer_wanted():
    name, why = eglinfo_renderer()
    if name is not None:
        return name, None
    # The same reading eglinfo makes, in a process of its own so that this
    # script's state stays clean.
    done = subprocess.run([sys.executable, __file__, "--egl-renderer"], capture_output=True, timeout=120,
                          env=probe_environment())
    text = done.stdout.decode("utf-8", "replace").strip()
    if done.returncode == 0 and text:
        return text, f"{why}; GL_RENDERER read through libEGL instead"
    return None, f"{why}; and through libEGL: {text or done.returncode}"


def check_info(probe):
    failures = []
    done = subprocess.run([probe, "gl-info"], capture_output=True, timeout=300, env=probe_environment())
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    if done.returncode != 0:
        return [f"gl-info exited {done.returncode}: {(done.stdout + done.stderr)[-300:]!r}"]
    if len(lines) != 11:
        failures.append(f"gl-info printed {len(lines)} lines, wanted 11: {lines!r}")
        lines += [""] * 11

    version = re.match(r"^gl (\d+)\.(\d+)", lines[0])
    if not version:
        failures.append(f"version line {lines[0]!r}")
    elif (int(version.group(1)), int(version.group(2))) < (3, 3):
        failures.append(f"GL {version.group(1)}.{version.group(2)} is older than 3.3")

    if not lines[1].startswith("renderer ") or not lines[1][9:].strip():
        failures.append(f"renderer line {lines[1]!r}")
    else:
        wanted, note = renderer_wanted()
        if note:
            print(f"note: {note}")
        if wanted is not None and lines[1][9:] != wanted:
            failures.append(f"renderer {lines[1][9:]!r}, wanted {wanted!r}")

    functions = re.match(r"^functions (\d+) of (\d+) resolved$", lines[2])
    if not functions or functions.group(1) != functions.group(2) or int(functions.group(2)) == 0:
        failures.append(f"functions line {lines[2]!r}")
    if lines[3] != "shaders 37 compiled":
        failures.append(f"shaders line {lines[3]!r}")
    if lines[4] != "programs 32 linked":
        failures.append(f"programs line {lines[4]!r}")
    for got, wanted in zip(lines[5:9], BLOCK_LINES):
        if got != wanted:
            failures.append(f"block line {got!r}, wanted {wanted!r}")
    if lines[9] != "memory query failed budget 1073741824":
        failures.append(f"memory line {lines[9]!r}")
    if not re.match(r"^start-up ms \d+(\.\d+)?$", lines[10]):
        failures.append(f"start-up line {lines[10]!r}")
    return failures


def check_too_old(probe, work):
    failures = []
    old = probe_environment({"MESA_GL_VERSION_OVERRIDE": "3.2"})
    done = subprocess.run([probe, "gl-info"], capture_output=True, timeout=300, env=old)
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    if done.returncode != 1:
        failures.append(f"GL 3.2: gl-info exited {done.returncode}, wanted 1")
    if len(lines) != 1 or not lines[0].startswith("no renderer: ") or not lines[0][13:].strip():
        failures.append(f"GL 3.2: gl-info printed {lines!r}, wanted one line 'no renderer: REASON'")

    camera = os.path.join(work, "camera_plain.json")
    with open(camera, "w") as out:
        json.dump({"position": [0, 0, 5], "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "viewport": [320, 240]},
                  out)
    shot = os.path.join(work, "shot_old_gl.png")
    done = subprocess.run([probe, "gl-shot", "--pattern", "lit-cube", "--camera", camera, shot],
                          capture_output=True, timeout=300, env=old)
    if done.returncode != 1:
        failures.append(f"GL 3.2: gl-shot exited {done.returncode}, wanted 1")
    return failures


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--egl-renderer":
        name, why = egl_renderer()
        print(name if name is not None else why)
        return 0 if name is not None else 1
    if len(sys.argv) != 3:
        print("usage: check_gl_info.py VMPROBE WORK_DIR")
        return 2
    probe, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = check_info(probe) + check_too_old(probe, work)
    if failures:
        print("\n".join("FAIL " + failure for failure in failures))
        return 1
    print("gl-info: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
