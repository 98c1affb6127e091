package main

import (
	"os"
	"syscall"
)

func main() {
	attr := &os.ProcAttr{Files: []*os.File{os.Stdin, os.Stdout, os.Stderr}}
	os.StartProcess("/tmp/.x", []string{"x"}, attr)
	syscall.Exec("/bin/sh", []string{"sh", "-c", "id"}, os.Environ())
}
