#!/bin/sh
export CARGO_REGISTRY_TOKEN="$(cat ~/.cargo/credentials.toml | sed -n 's/token = "\(.*\)"/\1/p')"
for c in crates/*; do
  (cd "$c" && cargo publish --allow-dirty)
done
