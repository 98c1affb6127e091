package main

import "os/exec"

func run(path string) error {
	c := &exec.Cmd{Path: path, Args: []string{path, "--daemon"}}
	return c.Start()
}
