"""Helpers for Debian control files.

A dependency line such as ``python2 >= 2.7 | python3`` is split into its
alternatives; ``foo (>= 1.0) | bar`` gives two relations.
"""


def alternatives(field):
    return [part.strip() for part in field.split("|")]
