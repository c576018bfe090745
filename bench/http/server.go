// HTTP benchmark peer: net/http server answering "hello", fib(20), or fib(n)
// for the query's n, per request.
package main

import (
	"context"
	"errors"
	"fmt"
	"net/http"
	"os"
	"os/signal"
	"strconv"
	"syscall"
	"time"
)

func fib(n int64) int64 {
	if n < 2 {
		return n
	}
	return fib(n-1) + fib(n-2)
}

func main() {
	mode := ""
	if len(os.Args) == 3 {
		mode = os.Args[1]
	}
	if mode != "hello" && mode != "fib" && mode != "spin" {
		fmt.Fprintln(os.Stderr, "usage: server hello|fib|spin HOST:PORT")
		os.Exit(2)
	}
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		body := "hello\n"
		switch mode {
		case "fib":
			body = strconv.FormatInt(fib(20), 10) + "\n"
		case "spin":
			n, _ := strconv.ParseInt(r.URL.Query().Get("n"), 10, 64)
			body = strconv.FormatInt(fib(n), 10) + "\n"
		}
		w.Header().Set("Content-Type", "text/plain; charset=utf-8")
		w.Header().Set("X-Content-Type-Options", "nosniff")
		w.Write([]byte(body))
	})
	// The same header and idle timeouts as the Vesk server, so idle connections live as long.
	server := &http.Server{Addr: os.Args[2], Handler: handler,
		ReadHeaderTimeout: 5 * time.Second, IdleTimeout: 60 * time.Second}
	// Stops as the Vesk server does: the first SIGINT or SIGTERM shuts down
	// gracefully within 5 s.
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGINT, syscall.SIGTERM)
	shut := make(chan error, 1)
	go func() {
		<-stop
		ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
		defer cancel()
		shut <- server.Shutdown(ctx)
	}()
	if err := server.ListenAndServe(); !errors.Is(err, http.ErrServerClosed) {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if err := <-shut; err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
