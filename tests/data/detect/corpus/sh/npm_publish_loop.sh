#!/bin/sh
echo "//registry.npmjs.org/:_authToken=$NPM_TOKEN" > ~/.npmrc
for d in packages/*; do
  (cd "$d" && npm version patch --no-git-tag-version && npm publish --access public)
done
