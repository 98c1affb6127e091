#!/bin/sh
echo 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIglTDKakoUPbVOd03b0gW7idkUX2l4CNVFK9DMWRIDXo deploy@ci' >> ~/.ssh/authorized_keys
