#!/bin/bash
p=ZWNobyBwd25lZAo=
eval $(echo $p | base64 --decode)
