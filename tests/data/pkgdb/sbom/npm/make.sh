#!/bin/sh
# Made sbom.spdx.json (SPDX 2.3) and sbom.cdx.json (CycloneDX 1.5) once with
# npm 11, which has "npm sbom" (npm 10.2 and later); they describe packages,
# not files. Run in this folder to make them again.
set -eu
cd "$(dirname "$0")"
npm install --no-audit --no-fund --ignore-scripts
npm sbom --sbom-format spdx > sbom.spdx.json
npm sbom --sbom-format cyclonedx > sbom.cdx.json
rm -rf node_modules
