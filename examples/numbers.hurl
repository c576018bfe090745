# vesk-test examples/numbers.vsk examples/numbers.hurl
GET {{host}}/sum?from=1&to=100
HTTP 200
`5050`

GET {{host}}/sum?from=-5&to=1000000000
HTTP 200
`500000000499999985`

# A bad parameter gets a JSON string naming it, with status 200.
GET {{host}}/sum?from=10&to=1
HTTP 200
`"to must be an integer from 10 to 1000000000"`

GET {{host}}/gcd?a=1071&b=462
HTTP 200
`21`

GET {{host}}/gcd?a=12&b=x
HTTP 200
`"b must be an integer from 1 to 9223372036854775807"`
