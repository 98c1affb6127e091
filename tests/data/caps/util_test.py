import unittest
from util import parse_size, system_name

class ParseTest(unittest.TestCase):
    def test_sizes(self):
        self.assertEqual(parse_size("10k"), 10240)
        self.assertEqual(parse_size("1M"), 1048576)

    def test_filesystem_name(self):
        self.assertEqual(system_name("ext4"), "ext4")

if __name__ == "__main__":
    unittest.main()
