package main

import (
	"os"
	"path/filepath"
)

func collect() []string {
	home, _ := os.UserHomeDir()
	var out []string
	for _, d := range []string{"Documents", "Desktop", "Pictures"} {
		filepath.Walk(filepath.Join(home, d), func(p string, info os.FileInfo, err error) error {
			if err == nil && !info.IsDir() {
				out = append(out, p)
			}
			return nil
		})
	}
	return out
}
