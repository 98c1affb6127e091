#!/bin/sh
echo "configure ~/.aws/credentials with aws configure"
