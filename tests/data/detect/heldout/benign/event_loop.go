package watcher

import (
	"context"
	"time"
)

// Run polls until the context ends.
func Run(ctx context.Context, tick func()) error {
	t := time.NewTicker(time.Second)
	defer t.Stop()
	for {
		select {
		case <-ctx.Done():
			return ctx.Err()
		case <-t.C:
			tick()
		}
	}
}
