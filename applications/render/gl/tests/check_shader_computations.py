#!/usr/bin/env python3
"""The embedded shaders' computations on a real GL device (llvmpipe).

Each case links one program from the joined shader texts the build made,
draws a small picture with identity matrices (so object, world and clip
coordinates coincide) and compares every pixel, and where it matters the
depth, with the same computation done here in numpy: tint, two-colour mix,
texture colour, lighting with its clamp, flat normals, back-face mix,
front-face depth bias, the depth mapping, the grid's depth push, the clip
test's margin, the highlight ring and falloff, label and glyph offsets and
the object-id output.

Usage: check_shader_computations.py SHADER_DIR
Exits 77 when no surfaceless EGL display or 3.3 core context can be made.
"""
import ctypes
import os
import sys

import numpy as np

# Not square, so that no pixel centre lies on the quads' diagonal.
W, H = 8, 6
SKIP = 77

U, I, F, P = ctypes.c_uint, ctypes.c_int, ctypes.c_float, ctypes.c_void_p


def make_context():
    try:
        egl = ctypes.CDLL("libEGL.so.1")
    except OSError:
        return None
    egl.eglGetProcAddress.restype = P
    egl.eglGetProcAddress.argtypes = [ctypes.c_char_p]
    address = egl.eglGetProcAddress(b"eglGetPlatformDisplayEXT")
    if not address:
        return None
    display = ctypes.CFUNCTYPE(P, U, P, P)(address)(0x31DD, None, None)  # surfaceless
    egl.eglInitialize.argtypes = [P, P, P]
    if not display or not egl.eglInitialize(display, None, None):
        return None
    egl.eglBindAPI(0x30A2)
    config, count = P(), I()
    egl.eglChooseConfig.argtypes = [P, P, P, I, P]
    if not egl.eglChooseConfig(display, (I * 5)(0x3040, 8, 0x3033, 0, 0x3038), ctypes.byref(config), 1,
                               ctypes.byref(count)) or not count.value:
        return None
    egl.eglCreateContext.restype = P
    egl.eglCreateContext.argtypes = [P, P, P, P]
    context = egl.eglCreateContext(display, config, None, (I * 7)(0x3098, 3, 0x30FB, 3, 0x30FD, 1, 0x3038))
    egl.eglMakeCurrent.argtypes = [P, P, P, P]
    if not context or not egl.eglMakeCurrent(display, None, None, context):
        return None
    return egl


SIGNATURES = {
    "glCreateShader": (U, [U]), "glShaderSource": (None, [U, I, P, P]), "glCompileShader": (None, [U]),
    "glGetShaderiv": (None, [U, U, P]), "glGetShaderInfoLog": (None, [U, I, P, ctypes.c_char_p]),
    "glCreateProgram": (U, []), "glAttachShader": (None, [U, U]), "glLinkProgram": (None, [U]),
    "glGetProgramiv": (None, [U, U, P]), "glGetProgramInfoLog": (None, [U, I, P, ctypes.c_char_p]),
    "glGetUniformBlockIndex": (U, [U, ctypes.c_char_p]), "glUniformBlockBinding": (None, [U, U, U]),
    "glGetUniformLocation": (I, [U, ctypes.c_char_p]), "glUniform1i": (None, [I, I]),
    "glGenBuffers": (None, [I, P]), "glBindBuffer": (None, [U, U]),
    "glBufferData": (None, [U, ctypes.c_ssize_t, P, U]), "glBindBufferBase": (None, [U, U, U]),
    "glGenVertexArrays": (None, [I, P]), "glBindVertexArray": (None, [U]),
    "glEnableVertexAttribArray": (None, [U]), "glDisableVertexAttribArray": (None, [U]),
    "glVertexAttribPointer": (None, [U, I, U, ctypes.c_ubyte, I, P]),
    "glGenFramebuffers": (None, [I, P]), "glBindFramebuffer": (None, [U, U]), "glGenRenderbuffers": (None, [I, P]),
    "glBindRenderbuffer": (None, [U, U]), "glRenderbufferStorage": (None, [U, U, I, I]),
    "glFramebufferRenderbuffer": (None, [U, U, U, U]), "glCheckFramebufferStatus": (U, [U]),
    "glViewport": (None, [I, I, I, I]), "glClearBufferfv": (None, [U, I, P]), "glClearBufferuiv": (None, [U, I, P]),
    "glEnable": (None, [U]), "glDisable": (None, [U]), "glFrontFace": (None, [U]), "glCullFace": (None, [U]),
    "glDepthFunc": (None, [U]), "glDepthMask": (None, [ctypes.c_ubyte]), "glUseProgram": (None, [U]),
    "glDrawArrays": (None, [U, I, I]), "glReadPixels": (None, [I, I, I, I, U, U, P]), "glGetError": (U, []),
    "glGenTextures": (None, [I, P]), "glBindTexture": (None, [U, U]), "glActiveTexture": (None, [U]),
    "glTexImage2D": (None, [U, I, I, I, I, I, U, U, P]), "glTexParameteri": (None, [U, U, I]),
}


class Gl:
    def __init__(self, egl):
        for name, (result, arguments) in SIGNATURES.items():
            address = egl.eglGetProcAddress(name.encode())
            if not address:
                raise RuntimeError(f"no {name}")
            setattr(self, name, ctypes.CFUNCTYPE(result, *arguments)(address))


class Device:
    """One colour target (RGBA8 or RG32UI) and a D32F depth target of W x H,
    the blocks at their binding points, one vertex array."""

    def __init__(self, gl, shader_dir):
        self.gl, self.shader_dir, self.shaders, self.programs = gl, shader_dir, {}, {}
        self.vertex_array = U()
        gl.glGenVertexArrays(1, ctypes.byref(self.vertex_array))
        gl.glBindVertexArray(self.vertex_array)
        self.buffers = (U * 5)()
        gl.glGenBuffers(5, self.buffers)
        self.targets = {}
        for kind, internal in (("colour", 0x8058), ("id", 0x823C)):  # RGBA8, RG32UI
            framebuffer, renderbuffers = U(), (U * 2)()
            gl.glGenFramebuffers(1, ctypes.byref(framebuffer))
            gl.glBindFramebuffer(0x8D40, framebuffer)
            gl.glGenRenderbuffers(2, renderbuffers)
            for attachment, storage, renderbuffer in ((0x8CE0, internal, renderbuffers[0]),
                                                      (0x8D00, 0x8CAC, renderbuffers[1])):
                gl.glBindRenderbuffer(0x8D41, renderbuffer)
                gl.glRenderbufferStorage(0x8D41, storage, W, H)
                gl.glFramebufferRenderbuffer(0x8D40, attachment, 0x8D41, renderbuffer)
            if gl.glCheckFramebufferStatus(0x8D40) != 0x8CD5:
                raise RuntimeError(f"{kind} framebuffer incomplete")
            self.targets[kind] = framebuffer
        texture = U()
        gl.glGenTextures(1, ctypes.byref(texture))
        gl.glActiveTexture(0x84C0)
        gl.glBindTexture(0x0DE1, texture)
        for parameter, value in ((0x2801, 0x2601), (0x2800, 0x2601), (0x2802, 0x2901), (0x2803, 0x2901),
                                 (0x813D, 0)):
            gl.glTexParameteri(0x0DE1, parameter, value)

    def shader(self, name):
        if name not in self.shaders:
            stage = {"VS": ("vert", 0x8B31), "GS": ("geom", 0x8DD9), "PS": ("frag", 0x8B30)}[name[-2:]]
            text = open(os.path.join(self.shader_dir, f"{name}.{stage[0]}"), "rb").read()
            shader = self.gl.glCreateShader(stage[1])
            source = ctypes.c_char_p(text)
            self.gl.glShaderSource(shader, 1, ctypes.byref(source), None)
            self.gl.glCompileShader(shader)
            ok = I()
            self.gl.glGetShaderiv(shader, 0x8B81, ctypes.byref(ok))
            if not ok.value:
                log = ctypes.create_string_buffer(4096)
                self.gl.glGetShaderInfoLog(shader, 4096, None, log)
                raise RuntimeError(f"{name}: {log.value.decode()}")
            self.shaders[name] = shader
        return self.shaders[name]

    def program(self, names):
        if names not in self.programs:
            program = self.gl.glCreateProgram()
            for name in names:
                self.gl.glAttachShader(program, self.shader(name))
            self.gl.glLinkProgram(program)
            ok = I()
            self.gl.glGetProgramiv(program, 0x8B82, ctypes.byref(ok))
            if not ok.value:
                log = ctypes.create_string_buffer(4096)
                self.gl.glGetProgramInfoLog(program, 4096, None, log)
                raise RuntimeError(f"{names}: {log.value.decode()}")
            for binding, block in enumerate((b"Constants1", b"Constants2", b"DirLightning", b"HighlightRegion")):
                self.gl.glUniformBlockBinding(program, self.gl.glGetUniformBlockIndex(program, block), binding)
            self.gl.glUseProgram(program)
            self.gl.glUniform1i(self.gl.glGetUniformLocation(program, b"textureSampler"), 0)
            self.programs[names] = program
        return self.programs[names]

    def block(self, binding, data):
        data = np.ascontiguousarray(data)
        self.gl.glBindBuffer(0x8A11, self.buffers[binding])
        self.gl.glBufferData(0x8A11, data.nbytes, data.ctypes.data, 0x88E8)
        self.gl.glBindBufferBase(0x8A11, binding, self.buffers[binding])

    def texture(self, rgba):
        texel = np.frombuffer(rgba, dtype=np.uint8).copy()
        self.gl.glTexImage2D(0x0DE1, 0, 0x8058, 1, 1, 0, 0x1908, 0x1401, texel.ctypes.data)

    def draw(self, names, vertices, attributes, target="colour", cull=True):
        """vertices: bytes of tightly packed vertices; attributes: (location,
        components, GL type, normalised, offset); stride from the first
        vertex's size. Triangles; cull back faces, front faces clockwise."""
        gl = self.gl
        gl.glBindFramebuffer(0x8D40, self.targets[target])
        gl.glViewport(0, 0, W, H)
        if target == "colour":
            gl.glClearBufferfv(0x1800, 0, (F * 4)(0, 0, 0, 0))
        else:
            gl.glClearBufferuiv(0x1800, 0, (U * 4)(7, 7, 7, 7))
        gl.glDepthMask(1)
        gl.glClearBufferfv(0x1801, 0, (F * 1)(1.0))
        gl.glEnable(0x0B71)
        gl.glDepthFunc(0x0201)
        gl.glFrontFace(0x0900)
        gl.glCullFace(0x0405)
        (gl.glEnable if cull else gl.glDisable)(0x0B44)
        gl.glUseProgram(self.program(names))
        vertices, count = vertices
        stride = len(vertices) // count
        data = (ctypes.c_ubyte * len(vertices)).from_buffer_copy(vertices)
        gl.glBindBuffer(0x8892, self.buffers[4])
        gl.glBufferData(0x8892, len(vertices), data, 0x88E0)
        for location in range(6):
            gl.glDisableVertexAttribArray(location)
        for location, components, kind, normalised, offset in attributes:
            gl.glEnableVertexAttribArray(location)
            gl.glVertexAttribPointer(location, components, kind, normalised, stride, P(offset))
        gl.glDrawArrays(4, 0, count)
        if target == "colour":
            pixels = np.zeros((H, W, 4), dtype=np.uint8)
            gl.glReadPixels(0, 0, W, H, 0x1908, 0x1401, pixels.ctypes.data)
            result = pixels / 255.0
        else:
            pixels = np.zeros((H, W, 2), dtype=np.uint32)
            gl.glReadPixels(0, 0, W, H, 0x8228, 0x1405, pixels.ctypes.data)  # RG_INTEGER
            result = pixels
        depth = np.zeros((H, W), dtype=np.float32)
        gl.glReadPixels(0, 0, W, H, 0x1902, 0x1406, depth.ctypes.data)
        error = gl.glGetError()
        if error:
            raise RuntimeError(f"{names}: GL error 0x{error:X}")
        return result, depth


def constants2(tint=(0, 0, 0, 1), backface=(0, 0, 0, 0), transparency=1.0, clip_box=None, object_id=0,
               object_type=0, world_projection=None):
    """The draw block, 240 bytes; identity matrices unless told."""
    block = np.zeros(60, dtype=np.float32)
    # The transpose, row by row, as the renderer stores it.
    block[0:16] = (np.eye(4) if world_projection is None else np.asarray(world_projection)).T.ravel()
    block[16:32] = np.eye(4).ravel()
    # Stored unchanged: GLSL reads it transposed and applies it as M * v.
    block[32:48] = (np.zeros((4, 4)) if clip_box is None else np.asarray(clip_box)).ravel()
    block[48:52] = tint
    block[52:56] = backface
    block[56] = transparency
    block.view(np.uint32)[57] = object_id
    block.view(np.uint32)[58] = object_type
    return block


def lights(records):
    block = np.zeros(36, dtype=np.float32)
    block.view(np.uint32)[0] = len(records)
    for i, (direction, colour) in enumerate(records):
        block[4 + 8 * i:8 + 8 * i] = direction
        block[8 + 8 * i:12 + 8 * i] = colour
    return block


def highlight(colour, centre, radius, function):
    block = np.zeros(12, dtype=np.float32)
    block[0:4] = colour
    block[4:8] = (*centre, 1.0)
    block[8] = radius
    block.view(np.uint32)[9] = function
    return block


# Pixel centres in clip coordinates, bottom row first as GL reads back.
CX = (np.arange(W) + 0.5) * 2 / W - 1
CY = (np.arange(H) + 0.5) * 2 / H - 1
PX, PY = np.meshgrid(CX, CY)
Z = 0.5  # Direct3D depth of every vertex: GL's window depth 0.5


def full_screen(extra, clockwise=True):
    """Two triangles over the whole target, each vertex = position + the
    bytes extra(x, y) gives; clockwise on screen unless told otherwise."""
    corners = [(-1, -1), (-1, 1), (1, 1), (-1, -1), (1, 1), (1, -1)]
    if not clockwise:
        corners = [corners[i] for i in (0, 2, 1, 3, 5, 4)]
    out = b""
    for x, y in corners:
        out += np.array([x, y, Z], dtype=np.float32).tobytes() + extra(x, y)
    return out, len(corners)


def rgba8(colour):
    return bytes(int(round(c * 255)) for c in colour)


POSITION = (0, 3, 0x1406, 0, 0)
FLOAT, UBYTE = 0x1406, 0x1401


def expect(failures, name, got, wanted, tolerance=1.01 / 255):
    got, wanted = np.asarray(got, dtype=np.float64), np.asarray(wanted, dtype=np.float64)
    worst = np.abs(got - wanted).max()
    if not worst <= tolerance:
        wanted = np.broadcast_to(wanted, got.shape)
        at = np.unravel_index(np.abs(got - wanted).argmax(), got.shape)
        failures.append(f"{name}: off by {worst:.3g} at {at}: got {got[at[:2]]}, wanted {wanted[at[:2]]}")


def run_cases(device):
    failures = []
    device.block(0, np.array([2 / W, 2 / H, 0.25, 0], dtype=np.float32))
    device.block(2, lights([]))
    device.block(3, highlight((0, 0, 0, 0), (0, 0, 0), 1, 0))
    vertex = (0.2, 0.4, 0.6, 0.8)
    colour_attributes = [POSITION, (2, 4, UBYTE, 1, 12)]
    bytes_vertex = np.frombuffer(rgba8(vertex), dtype=np.uint8) / 255.0
    tint = np.array([0.1, 0.2, 0.3, 0.5])

    # Tint: rgb x tint alpha + tint rgb, alpha x transparency; front faces
    # are drawn a little nearer than their depth.
    device.block(1, constants2(tint=tint, transparency=0.5))
    picture, depth = device.draw(("ColorVS", "ColorPS"), full_screen(lambda x, y: rgba8(vertex)), colour_attributes)
    tinted = np.append(bytes_vertex[:3] * tint[3] + tint[:3], bytes_vertex[3] * 0.5)
    expect(failures, "tinted colour", picture, np.broadcast_to(tinted, picture.shape))
    expect(failures, "front-face depth", depth, np.full(depth.shape, 0.5 - 5e-7), tolerance=1e-7)

    # Back faces (counter-clockwise, not culled) move toward the back-face
    # colour by its alpha and keep their depth.
    backface = np.array([1.0, 0.0, 0.0, 0.5])
    device.block(1, constants2(tint=tint, backface=backface, transparency=0.5))
    picture, depth = device.draw(("ColorVS", "ColorPS"), full_screen(lambda x, y: rgba8(vertex), clockwise=False),
                                 colour_attributes, cull=False)
    expect(failures, "back-face mix", picture, np.broadcast_to(tinted + (backface - tinted) * 0.5, picture.shape))
    expect(failures, "back-face depth", depth, np.full(depth.shape, 0.5), tolerance=1e-7)
    picture, _ = device.draw(("ColorVS", "ColorPS"), full_screen(lambda x, y: rgba8(vertex), clockwise=False),
                             colour_attributes)
    expect(failures, "back faces culled", picture, np.zeros(picture.shape))

    # The grid keeps its vertex colour and is pushed back a little.
    device.block(1, constants2(tint=tint, transparency=0.5))
    picture, depth = device.draw(("GridVS", "ColorPS"), full_screen(lambda x, y: rgba8(vertex)), colour_attributes)
    expect(failures, "grid colour", picture, np.broadcast_to(bytes_vertex, picture.shape))
    expect(failures, "grid depth", depth, np.full(depth.shape, 0.5 * 1.00001 - 5e-7), tolerance=1e-7)

    # Two colours mixed by the blend in the tint, then the transparency.
    first, second = (0.0, 0.4, 1.0, 1.0), (1.0, 0.0, 0.2, 0.6)
    device.block(1, constants2(tint=(0.25, 0.25, 0.25, 0.25), transparency=0.5))
    picture, _ = device.draw(("TwoColorVS", "ColorPS"), full_screen(lambda x, y: rgba8(first) + rgba8(second)),
                             [POSITION, (2, 4, UBYTE, 1, 12), (3, 4, UBYTE, 1, 16)])
    a, b = np.frombuffer(rgba8(first), dtype=np.uint8) / 255.0, np.frombuffer(rgba8(second), dtype=np.uint8) / 255.0
    mixed = a + 0.25 * (b - a)
    mixed[3] *= 0.5
    expect(failures, "two-colour mix", picture, np.broadcast_to(mixed, picture.shape))

    # The clip test keeps |x| up to 1.001 in box coordinates. The box
    # matrix scales x so that the outer pixel columns land just inside and
    # then just outside the margin; its translation row moves y, which a
    # transposed reading would put into w instead.
    outer = CX[-1]
    for scale, kept in ((1.0009 / outer, True), (1.0012 / outer, False)):
        box = np.diag([scale, 1.0, 1.0, 1.0])
        box[3, 1] = 0.5  # y' = y + 0.5: the top row (y 0.875) leaves the box
        device.block(1, constants2(tint=tint, transparency=0.5, clip_box=box))
        picture, _ = device.draw(("ColorClipVS", "ColorClipPS"), full_screen(lambda x, y: rgba8(vertex)),
                                 colour_attributes)
        inside = (np.abs(PX * scale) <= 1.001) & (np.abs(PY + 0.5) <= 1.001)
        wanted = np.where(inside[..., None], tinted, 0.0)
        expect(failures, f"clip test at |x| {outer * scale:.4f}", picture, wanted)
        if kept != bool(inside[:, -1].any()):
            failures.append(f"clip case {scale}: the case itself is wrong")

    # Lighting with vertex normals (w = 1) and with flat normals made from
    # the object positions; every channel clamps at 0.9, alpha included.
    # The third direction has w 0.5, which tells the vertex normals' w 1
    # from the flat normals' w 0.
    records = [((0.0, 0.6, 0.8, 0.0), (0.5, 0.25, 1.5, 1.0)), ((0.0, 0.0, -1.0, 0.0), (1.0, 1.0, 1.0, 1.0)),
               ((0.0, 0.8, 0.6, 0.5), (0.1, 0.2, 0.0, 0.0))]
    device.block(2, lights(records))
    device.block(1, constants2(tint=(0.3, 0.2, 0.1, 0.9), transparency=0.4))

    def lit(normal):
        c = np.array([0.3, 0.2, 0.1, 0.4])
        for direction, colour in records:
            s = min(max(float(np.dot(direction, normal)), 0.0), 1.0)
            c = c + s * s * np.array(colour)
        return np.clip(c, 0.0, 0.9)

    normal = (0.0, 0.0, 1.0)
    picture, _ = device.draw(("NormalLitVS", "LitPS"),
                             full_screen(lambda x, y: np.array(normal, dtype=np.float32).tobytes()),
                             [POSITION, (1, 3, FLOAT, 0, 12)])
    expect(failures, "vertex-normal lighting", picture, np.broadcast_to(lit((0.0, 0.0, 1.0, 1.0)), picture.shape))
    # A clockwise triangle p0 (-1, -1), p1 (-1, 1), p2 (1, -1) and the
    # others of the quad: normalize((p2 - p0) x (p1 - p0)) = +z.
    picture, _ = device.draw(("LitVS", "FlatNormalGS", "LitPS"), full_screen(lambda x, y: b""), [POSITION])
    expect(failures, "flat-normal lighting", picture, np.broadcast_to(lit((0.0, 0.0, 1.0, 0.0)), picture.shape))
    device.block(2, lights([]))

    # The highlight region: a ring from 0.8 to 1.0 of the radius, or a
    # falloff from the centre, toward the highlight colour by its alpha.
    colour = np.array([1.0, 1.0, 0.0, 0.75])
    centre, radius = (0.07, -0.21, Z), 0.8
    distance = np.sqrt((PX - centre[0]) ** 2 + (PY - centre[1]) ** 2)
    if min(np.abs(distance - 0.8 * radius).min(), np.abs(distance - radius).min()) < 1e-3:
        failures.append("highlight case: a pixel centre lies on the ring's edge")
    if not ((distance > 0.8 * radius) & (distance <= radius)).any():
        failures.append("highlight case: no pixel centre within the ring")
    for function, names in ((0, ("ColorWorldVS", "ColorHighlightPS")), (3, ("ColorWorldVS", "ColorHighlightPS")),
                            (0, ("LitWorldVS", "FlatNormalWorldGS", "LitHighlightPS"))):
        device.block(1, constants2(tint=tint, transparency=0.5))
        device.block(3, highlight(colour, centre, radius, function))
        if "LitWorldVS" in names:
            picture, _ = device.draw(names, full_screen(lambda x, y: b""), [POSITION])
            base = np.array([tint[0], tint[1], tint[2], 0.5])
        else:
            picture, _ = device.draw(names, full_screen(lambda x, y: rgba8(vertex)), colour_attributes)
            base = tinted
        falloff = (1 - np.minimum(np.sqrt(distance / radius), 1)) * colour[3]
        ring = np.where((0.8 * radius < distance) & (distance <= radius), colour[3], 0.0)
        amount = (falloff if function else ring)[..., None]
        expect(failures, f"highlight {names[-1]} function {function}", picture, base + (colour - base) * amount)
    device.block(3, highlight((0, 0, 0, 0), (0, 0, 0), 1, 0))

    # Textures: the texel times (tint alpha, tint alpha, tint alpha,
    # transparency); labels: the texel times the tinted colour.
    texel = (0.8, 0.6, 0.4, 1.0)
    device.texture(rgba8(texel))
    t = np.frombuffer(rgba8(texel), dtype=np.uint8) / 255.0
    device.block(1, constants2(tint=tint, transparency=0.5))
    picture, _ = device.draw(("TexturedVS", "TexturedPS"),
                             full_screen(lambda x, y: np.array([0.5, 0.5], dtype=np.float32).tobytes()),
                             [POSITION, (4, 2, FLOAT, 0, 12)])
    expect(failures, "texture colour", picture, np.broadcast_to(t * [0.5, 0.5, 0.5, 0.5], picture.shape))

    # A small quad around the centre covers pixel columns 3-4 and rows 2-3
    # (rows bottom first); a label moves it by (2, -1) pixels and keeps
    # its depth unbiased.
    half = 0.2

    def label_quad(offset):
        corners = [(-half, -half), (-half, half), (half, half), (-half, -half), (half, half), (half, -half)]
        out = b""
        for x, y in corners:
            out += np.array([x, y, Z, offset[0], offset[1], 0.5, 0.5], dtype=np.float32).tobytes() + rgba8(vertex)
        return out, len(corners)

    picture, depth = device.draw(("LabelVS", "LabelPS"), label_quad((2.0, -1.0)),
                                 [POSITION, (4, 2, FLOAT, 0, 12), (5, 2, FLOAT, 0, 20), (2, 4, UBYTE, 1, 28)])
    wanted = np.zeros((H, W, 4))
    wanted[1:3, 5:7] = t * tinted
    expect(failures, "label offset and texture", picture, wanted)
    if not np.all(np.abs(depth[1:3, 5:7] - 0.5) <= 1e-7):
        failures.append(f"label depth {depth[1:3, 5:7].ravel()}, wanted 0.5 unbiased")

    # A glyph's offset is scaled by the clip w and cameraScaleFactor
    # (0.25). Under a projection that doubles w and moves x by 0.5 (half
    # of it on screen: one pixel), the offset (0.5, 2/3) moves the quad by
    # (0.25, 1/3) more, one pixel right and one up.
    device.block(1, constants2(tint=tint, transparency=0.5,
                               world_projection=[[2, 0, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0], [0.5, 0, 0, 2]]))
    def glyph_quad(offset):
        corners = [(-half, -half), (-half, half), (half, half), (-half, -half), (half, half), (half, -half)]
        out = b""
        for x, y in corners:
            out += np.array([x, y, Z, offset[0], offset[1], 0.0], dtype=np.float32).tobytes() + rgba8(vertex)
        return out, len(corners)

    picture, _ = device.draw(("GlyphVS", "ColorPS"), glyph_quad((0.5, 2.0 / 3.0)),
                             [POSITION, (4, 3, FLOAT, 0, 12), (2, 4, UBYTE, 1, 24)])
    wanted = np.zeros((H, W, 4))
    wanted[3:5, 5:7] = tinted
    expect(failures, "glyph offset", picture, wanted)

    # Object ids: the raw tint word and the primitive index; the clipping
    # variant drops what lies outside the box.
    device.block(1, constants2(object_id=0xFF3C3C3C, object_type=5))
    ids, _ = device.draw(("ColorVS", "ObjectIdPS"), full_screen(lambda x, y: rgba8(vertex)), colour_attributes,
                         target="id")
    # Triangle 0 is the upper left half (x < y), triangle 1 the lower right.
    primitive = np.where(PX < PY, 0, 1)
    if not (np.all(ids[..., 0] == 0xFF3C3C3C) and np.array_equal(ids[..., 1], primitive)):
        failures.append(f"object ids {ids[..., 0].ravel()[:4]} primitives {ids[..., 1].ravel()}")
    device.block(1, constants2(object_id=9, clip_box=np.diag([2.0, 1.0, 1.0, 1.0])))
    ids, _ = device.draw(("ColorClipVS", "ObjectIdClipPS"), full_screen(lambda x, y: rgba8(vertex)),
                         colour_attributes, target="id")
    kept = np.abs(PX * 2.0) <= 1.001
    if not (np.array_equal(ids[..., 0], np.where(kept, 9, 7)) and np.array_equal(ids[..., 1],
                                                                                    np.where(kept, primitive, 7))):
        failures.append(f"clipped object ids {ids[..., 0].ravel()}")
    return failures


def main():
    if len(sys.argv) != 2:
        print("usage: check_shader_computations.py SHADER_DIR")
        return 2
    egl = make_context()
    if egl is None:
        print("skipped: no surfaceless EGL display or 3.3 core context")
        return SKIP
    device = Device(Gl(egl), sys.argv[1])
    failures = run_cases(device)
    if failures:
        print("\n".join("FAIL " + failure for failure in failures))
        return 1
    print("shader computations: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
