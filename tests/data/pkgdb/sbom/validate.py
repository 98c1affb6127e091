#!/usr/bin/python3
"""Checks the hand-written manifests beside this file against their schemas:
CycloneDX against the published 1.5 schema (its references resolved from
schema/), SPDX against the members SPDX 2.3 requires. Prints one line per
problem and exits 1 when there is any."""
import json
import os
import sys

import jsonschema

here = os.path.dirname(os.path.abspath(__file__))


def load(*parts):
    with open(os.path.join(here, *parts)) as f:
        return json.load(f)


store = {}
for name in os.listdir(os.path.join(here, "schema")):
    if name.endswith(".schema.json"):
        doc = load("schema", name)
        store["http://cyclonedx.org/schema/" + name] = doc
        store[doc["$id"]] = doc
cdx = load("schema", "bom-1.5.SNAPSHOT.schema.json")
checks = [
    ("files.cdx.json", cdx, jsonschema.RefResolver(cdx["$id"], cdx, store=store)),
    ("npm/sbom.cdx.json", cdx, jsonschema.RefResolver(cdx["$id"], cdx, store=store)),
    ("files.spdx.json", load("spdx-2.3-required.schema.json"), None),
    ("npm/sbom.spdx.json", load("spdx-2.3-required.schema.json"), None),
]
bad = 0
for name, schema, resolver in checks:
    validator = jsonschema.Draft7Validator(schema, resolver=resolver)
    for err in validator.iter_errors(load(name)):
        print(f"{name}: {err.message}")
        bad += 1
sys.exit(1 if bad else 0)
