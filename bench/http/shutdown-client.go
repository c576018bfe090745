// Shutdown benchmark client: keep-alive clients in closed loops, SIGTERM to the server mid-run, and a count of the requests never answered.
package main

import (
	"bufio"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"strconv"
	"sync"
	"sync/atomic"
	"syscall"
	"time"
)

const request = "POST / HTTP/1.1\r\nHost: bench\r\nContent-Length: 4\r\n\r\ndata"

type record struct {
	written  time.Time
	answered bool
}

// One connection at a time, one request at a time; after Connection: close it
// reconnects until the server refuses, unless the signal has gone out.
func client(addr string, signalled *atomic.Bool, records *[]record) {
	for {
		conn, err := net.Dial("tcp", addr)
		if err != nil {
			return
		}
		br := bufio.NewReader(conn)
		for {
			*records = append(*records, record{written: time.Now()})
			r := &(*records)[len(*records)-1]
			if _, err := io.WriteString(conn, request); err != nil {
				break
			}
			resp, err := http.ReadResponse(br, nil)
			if err != nil {
				break
			}
			_, err = io.Copy(io.Discard, resp.Body)
			resp.Body.Close()
			if err != nil {
				break
			}
			r.answered = true
			if resp.Close {
				break
			}
		}
		conn.Close()
		if signalled.Load() {
			return
		}
	}
}

func main() {
	if len(os.Args) != 5 {
		fmt.Fprintln(os.Stderr, "usage: shutdown-client HOST:PORT CONNECTIONS SECONDS PID")
		os.Exit(2)
	}
	addr := os.Args[1]
	n, _ := strconv.Atoi(os.Args[2])
	seconds, _ := strconv.ParseFloat(os.Args[3], 64)
	pid, _ := strconv.Atoi(os.Args[4])

	var signalled atomic.Bool
	all := make([][]record, n)
	var wg sync.WaitGroup
	for i := 0; i < n; i++ {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			client(addr, &signalled, &all[i])
		}(i)
	}
	time.Sleep(time.Duration(seconds * float64(time.Second)))
	sentAt := time.Now()
	signalled.Store(true)
	syscall.Kill(pid, syscall.SIGTERM)
	wg.Wait()

	requests, before, lostBefore, lost := 0, 0, 0, 0
	for _, rs := range all {
		for _, r := range rs {
			requests++
			if r.written.Before(sentAt) {
				before++
				if !r.answered {
					lostBefore++
				}
			}
			if !r.answered {
				lost++
			}
		}
	}
	fmt.Printf("%d %d %d %d\n", requests, before, lostBefore, lost)
}
