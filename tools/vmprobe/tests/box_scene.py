"""The box scene of the depth probes' outside checks: a textured box on a
textured ground plane, ray-cast with numpy into views on a ring about the
vertical through the scene's centre, 12 degrees apart, 10 units away and
looking down about 50 degrees, all aimed at the centre.

Every view has its own size; its focal length is 150 x width / 160 (the
same field of view for every size) and its principal point the image's
centre. Pixels are supersampled SS x SS; the true depth of a pixel is the
depth (along the optical axis) where its centre ray meets the scene. Tie
points are sampled on the true surfaces and listed with the views that see
them (inside the image, not hidden: the view's true depth at its pixel
agrees)."""
import math

import numpy as np

from depth_check_support import value_noise, write_scene

DISTANCE = 10.0
ELEVATION = math.radians(50.0)
BOX_MIN = np.array([-1.4, -1.0, 0.0])
BOX_MAX = np.array([1.2, 1.3, 1.5])
SPACING_DEGREES = 12.0


def ring_camera(azimuth_deg):
    """R (columns: the camera axes in world coordinates) and C of the ring
    view at the azimuth given."""
    a = math.radians(azimuth_deg)
    C = DISTANCE * np.array([math.cos(ELEVATION) * math.sin(a), -math.cos(ELEVATION) * math.cos(a),
                             math.sin(ELEVATION)])
    z = -C / np.linalg.norm(C)
    x = np.cross(z, [0.0, 0.0, 1.0])
    x /= np.linalg.norm(x)
    y = np.cross(z, x)
    return np.stack([x, y, z], axis=1), C


def intersect(C, rays):
    """Ray parameter and hit kind (0 ground, 1 top, 2 x faces, 3 y faces) of
    the first hit of rays from C."""
    with np.errstate(divide="ignore", invalid="ignore"):
        t_ground = np.where(rays[..., 2] < 0, -C[2] / rays[..., 2], np.inf)
        t0 = (BOX_MIN - C) / rays
        t1 = (BOX_MAX - C) / rays
    tn = np.minimum(t0, t1)
    tf = np.maximum(t0, t1)
    t_enter = tn.max(axis=-1)
    t_exit = tf.min(axis=-1)
    axis = tn.argmax(axis=-1)
    box = (t_enter <= t_exit) & (t_enter > 0)
    t = np.where(box & (t_enter < t_ground), t_enter, t_ground)
    kind = np.where(box & (t_enter < t_ground), np.choose(axis, [2, 3, 1]), 0)
    return t, kind


class BoxScene:
    """The views `sizes` (name -> (width, height), in ring order, the middle
    one at azimuth 0). The texture table is drawn from `rng` here, so the
    caller's later draws follow it as they always did."""

    def __init__(self, rng, sizes, supersampling):
        self.names = list(sizes)
        self.sizes = dict(sizes)
        self.ss = supersampling
        middle = (len(self.names) - 1) / 2.0
        self.cameras = {name: ring_camera(SPACING_DEGREES * (k - middle)) for k, name in enumerate(self.names)}
        self.grid = rng.uniform(0, 1, size=(4, 3, 2, 300, 300))  # surface kind, channel, octave

    def intrinsics(self, name):
        w, h = self.sizes[name]
        f = 150.0 * w / 160.0
        return np.array([[f, 0, w / 2.0], [0, f, h / 2.0], [0, 0, 1.0]])

    def texture(self, kind, s, t):
        out = []
        for c in range(3):
            v = 0.65 * value_noise(self.grid[kind, c, 0], s, t, 0.1) + \
                0.35 * value_noise(self.grid[kind, c, 1], s, t, 0.3)
            out.append(np.clip(255.0 * (v - 0.5) * 1.6 + 128.0, 0, 255))
        return np.stack(out, axis=-1)

    def rays(self, name, u, v):
        """World directions of the rays through pixel coordinates (u, v)."""
        R = self.cameras[name][0]
        K = self.intrinsics(name)
        rays_c = np.stack([(u - K[0, 2]) / K[0, 0], (v - K[1, 2]) / K[1, 1], np.ones_like(u)], axis=-1)
        return rays_c @ R.T

    def render(self, name):
        """The view's RGBA picture (alpha 255)."""
        C = self.cameras[name][1]
        w, h = self.sizes[name]
        offsets = (np.arange(self.ss) + 0.5) / self.ss
        u = np.arange(w)[None, :, None, None] + offsets[None, None, None, :]
        v = np.arange(h)[:, None, None, None] + offsets[None, None, :, None]
        u, v = np.broadcast_arrays(u, v)
        rays = self.rays(name, u, v)
        t, kind = intersect(C, rays)
        P = C + t[..., None] * rays
        X, Y, Z = P[..., 0], P[..., 1], P[..., 2]
        s = np.where(kind == 2, Y, X)
        q = np.where(kind == 0, Y, np.where(kind == 1, Y, Z))
        colour = np.zeros(rays.shape[:-1] + (3,))
        for k in range(4):
            mask = kind == k
            colour[mask] = self.texture(k, s[mask], q[mask])
        rgba = np.zeros((h, w, 4), np.uint8)
        rgba[..., :3] = np.round(colour.mean(axis=(2, 3))).astype(np.uint8)
        rgba[..., 3] = 255
        return rgba

    def true_depths(self, name):
        R, C = self.cameras[name]
        w, h = self.sizes[name]
        u, v = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
        rays = self.rays(name, u, v)
        t, _ = intersect(C, rays)
        return t * (rays @ R[:, 2])

    def project(self, name, X):
        """Pixel coordinates (u, v) and depth of world points X (n x 3)."""
        R, C = self.cameras[name]
        K = self.intrinsics(name)
        Xc = (X - C) @ R  # camera coordinates: R's columns are the axes
        z = Xc[:, 2]
        return K[0, 0] * Xc[:, 0] / z + K[0, 2], K[1, 1] * Xc[:, 1] / z + K[1, 2], z

    def write(self, folder, names=None):
        """The views' PNG images and camera files into `folder`."""
        for name in names or self.names:
            w, h = self.sizes[name]
            write_scene(folder, {name: self.cameras[name]}, self.intrinsics(name), w, h,
                        lambda R, C, n=name: self.render(n))

    def tie_points(self, rng, count, truth, views=None, pick=None):
        """`count` points on the true surfaces, each (X, names of the views
        that see it), seen by at least two views; `truth` holds the views'
        true depths. Each is the surface under a random pixel of a view
        chosen at random from `pick` (default all); `views` (default all)
        are the views that may see it."""
        views = views or self.names
        pick = pick or self.names
        points = []
        while len(points) < count:
            name = pick[rng.integers(len(pick))]
            C = self.cameras[name][1]
            w, h = self.sizes[name]
            u, v = rng.uniform(2, w - 2), rng.uniform(2, h - 2)
            ray = self.rays(name, np.array([u]), np.array([v]))
            t, _ = intersect(C, ray)
            X = C + t[0] * ray[0]
            seen = []
            for other in views:
                ow, oh = self.sizes[other]
                pu, pv, pz = self.project(other, X[None, :])
                pu, pv, pz = pu[0], pv[0], pz[0]
                if not (1 < pu < ow - 1 and 1 < pv < oh - 1 and pz > 0):
                    continue
                if abs(truth[other][int(pv), int(pu)] - pz) < 0.01 * pz:
                    seen.append(other)
            if len(seen) >= 2:
                points.append((X, seen))
        return points


def write_points(path, points):
    """The tie points as the depth probes read them: "X Y Z NAME...". """
    with open(path, "w") as f:
        for X, seen in points:
            f.write("%.9g %.9g %.9g %s\n" % (X[0], X[1], X[2], " ".join(seen)))

