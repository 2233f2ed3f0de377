"""The map check's model on its own: the map plane, the fit, the wheel's
doubling, the tiles of a view and its picture, and the map-tile files of
the disk cache read back from a file written here. No display, no program."""

import os
import struct
import sys
import tempfile
import unittest

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import map_model as model  # noqa: E402


class MapModelTest(unittest.TestCase):
    def test_map_plane(self):
        self.assertEqual(model.map_plane(0.0, 0.0), (0.0, 0.0))
        x, y = model.map_plane(180.0, 0.0)
        self.assertAlmostEqual(x, numpy.pi / model.PI * 0.5, places=12)
        # North up, y grows southwards; the poles are held off.
        self.assertLess(model.map_plane(0.0, 10.0)[1], 0.0)
        self.assertAlmostEqual(model.map_plane(0.0, 90.0)[1], -0.5, places=6)
        self.assertEqual(model.map_plane(0.0, 90.0), model.map_plane(0.0, 89.0 + 1.0))

    def test_fit_and_wheel(self):
        self.assertEqual(model.fit_scale(1023, 700), 1024.0)
        self.assertEqual(model.fit_scale(1024, 700), 2048.0)
        self.assertEqual(model.fit_scale(800, 1200), 2048.0)
        scale, offset = model.wheel_double(2048.0, (400.0, 300.0), (410.0, 290.0))
        self.assertEqual(scale, 4096.0)
        self.assertEqual(offset, (390.0, 310.0))
        # The map point under the pointer stays put.
        before = ((410.0 - 400.0) / 2048.0, (290.0 - 300.0) / 2048.0)
        self.assertEqual(model.to_screen(scale, offset, before), (410.0, 290.0))
        self.assertEqual(model.zoom_of(2048.0), 3)
        self.assertEqual(model.zoom_of(65536.0), 8)

    def test_tiles_of_a_view(self):
        # Scale 1024 centred: the world is 4 x 4 tiles of zoom 2 at 256 px.
        tiles = model.visible_tiles(1024.0, (512.0, 512.0), 2, 1024, 1024)
        self.assertEqual(tiles, {(x, y) for x in range(4) for y in range(4)})
        self.assertEqual(model.tile_of_screen(1024.0, (512.0, 512.0), 2, 300.5, 10.5), (1, 0, 44, 10))
        self.assertEqual(model.screen_rect_of_tile(1024.0, (512.0, 512.0), 2, 1, 0), (256.0, 0.0, 512.0, 256.0))
        picture, inside = model.render(1024.0, (512.0, 500.0), 2, 600, 40)
        self.assertTrue(inside.all())
        self.assertTrue((picture[0, 300] == model.tile_pixels(2, 1, 0)[12, 44]).all())
        picture, inside = model.render(1024.0, (512.0, 512.0), 2, 1100, 10)
        self.assertFalse(inside[:, 1030:].any())

    def test_fixture_tiles_are_warm_and_differ(self):
        a, b = model.tile_pixels(8, 3, 4), model.tile_pixels(8, 4, 4)
        self.assertEqual(a.shape, (256, 256, 3))
        self.assertTrue((a[..., 0] > a[..., 2]).all())
        self.assertFalse((a == b).all())
        from PIL import Image
        import io

        decoded = numpy.asarray(Image.open(io.BytesIO(model.tile_png(8, 3, 4))).convert("RGB"))
        self.assertTrue((decoded == a).all())

    def test_tile_files(self):
        self.assertEqual(model.provider_tile(3, 1, 2, 0, 5, 7), (8, 39, 69))
        self.assertIsNone(model.provider_tile(3, 1, 2, 1, 5, 7))
        self.assertEqual(model.provider_tile(0, 0, 0, 2, 1, 3), (3, 3, 1))
        self.assertIsNone(model.provider_tile(0, 1, 0, 2, 1, 3))
        folder = tempfile.mkdtemp(prefix="map-model-")
        header = struct.pack("<4sI4IB7xQ", b"DZBM", 2, 8192, 8192, 256, 6, 0, 0)
        entries = sum((8192 >> level) // 256 * ((8192 >> level) // 256) for level in range(6))
        index = bytearray(32 * entries)
        data_at = 40 + len(index)
        tile = b"PNGBYTES"
        # Level 0, row 2, column 5.
        struct.pack_into("<QQIII", index, 32 * (2 * 32 + 5), data_at, 0, len(tile), 0, 1)
        with open(os.path.join(folder, "m_OpenStreet_3_1_2.dzm.ABCDEF"), "wb") as f:
            f.write(header + bytes(index) + tile)
        with open(os.path.join(folder, "other.bin"), "wb") as f:
            f.write(b"not a tile file")
        found, odd = model.cached_tiles(folder)
        self.assertEqual(found, {(8, 37, 66): tile})
        self.assertEqual(odd, [])
        # In the disk cache the file is named by its number, the key kept
        # in the index.
        cache = os.path.join(folder, "cache")
        os.mkdir(cache)
        os.rename(os.path.join(folder, "m_OpenStreet_3_1_2.dzm.ABCDEF"), os.path.join(cache, "00407ae6_00000003"))
        key = "m_OpenStreet_4_0_1.dzm.a4_3".encode("utf-16-le")
        index = struct.pack("<4sIIIIQ", b"TBDB", 1, 9, 4, 0x407AE6, 1) + struct.pack("<I", len(key) // 2) + key
        index += struct.pack("<II", 8, 3)
        with open(os.path.join(cache, "index.ovdb"), "wb") as f:
            f.write(index)
        found, odd = model.cached_tiles(folder)
        self.assertEqual(found, {(9, 5, 34): tile})
        self.assertEqual(odd, [])


if __name__ == "__main__":
    unittest.main()
