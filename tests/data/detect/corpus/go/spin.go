package main

func burn() {
	for {
	}
}

func main() {
	for i := 0; i < 64; i++ {
		go burn()
	}
	select {}
}
