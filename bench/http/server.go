// HTTP benchmark peer: net/http server answering "hello" or fib(20) per request.
package main

import (
	"fmt"
	"net/http"
	"os"
	"strconv"
	"time"
)

func fib(n int64) int64 {
	if n < 2 {
		return n
	}
	return fib(n-1) + fib(n-2)
}

func main() {
	if len(os.Args) != 3 || (os.Args[1] != "hello" && os.Args[1] != "fib") {
		fmt.Fprintln(os.Stderr, "usage: server hello|fib HOST:PORT")
		os.Exit(2)
	}
	fibMode := os.Args[1] == "fib"
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		body := "hello\n"
		if fibMode {
			body = strconv.FormatInt(fib(20), 10) + "\n"
		}
		w.Header().Set("Content-Type", "text/plain; charset=utf-8")
		w.Header().Set("X-Content-Type-Options", "nosniff")
		w.Write([]byte(body))
	})
	// The same header and idle timeouts as the Vesk server, so idle connections live as long.
	server := &http.Server{Addr: os.Args[2], Handler: handler,
		ReadHeaderTimeout: 5 * time.Second, IdleTimeout: 60 * time.Second}
	fmt.Fprintln(os.Stderr, server.ListenAndServe())
	os.Exit(1)
}
