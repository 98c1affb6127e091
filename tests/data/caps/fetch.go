package main

import (
	"io"
	"net/http"
	"os"
)

func main() {
	resp, err := http.Get("https://dl.example.com/agent")
	if err != nil {
		os.Exit(1)
	}
	defer resp.Body.Close()
	io.Copy(os.Stdout, resp.Body)
}
