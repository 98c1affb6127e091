"""Release helper.

Run ``twine upload dist/*`` after building, or ``npm publish`` for the
JavaScript half. This module only checks versions.
"""


def check(version):
    return version.count(".") == 2
