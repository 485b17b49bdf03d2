// A static file server of the end-to-end tests on Node.js's http module, in
// its default settings:
//
//   node static_server.js ROOT PORT [bare-416]
//
// listens on 127.0.0.1:PORT and answers a GET of a file under ROOT with 200
// and its length, or, for "Range: bytes=N-", with 206 and the bytes from N on
// (416 with "Content-Range: bytes */SIZE" when N is not below the size, or
// with bare-416 without any Content-Range, as many servers send it); any
// other range form gets the whole file. A path that names no file gets 404.
// It prints "listening" once it listens, and the method, target and status
// of each answer.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const [root, port, form] = process.argv.slice(2);
const bare416 = form === 'bare-416';

function logged(request, status) {
  console.log(`${request.method} ${request.url} ${status}`);
}

function answer(request, response, status, headers, body) {
  logged(request, status);
  response.writeHead(status, headers);
  response.end(body);
}

const server = http.createServer((request, response) => {
  let name = '';
  let size = -1;
  try {
    name = path.join(root, path.normalize(decodeURIComponent(request.url.split('?')[0])));
    const stat = fs.statSync(name);
    size = stat.isFile() && name.startsWith(root + path.sep) ? stat.size : -1;
  } catch (error) {
    size = -1;
  }
  if (size < 0) {
    const body = 'Not Found\n';
    answer(request, response, 404, {'Content-Type': 'text/plain', 'Content-Length': body.length}, body);
    return;
  }
  const range = /^bytes=(\d+)-$/.exec(request.headers.range || '');
  if (range === null) {
    logged(request, 200);
    response.writeHead(200, {'Content-Length': size, 'Accept-Ranges': 'bytes'});
    fs.createReadStream(name).pipe(response);
    return;
  }
  const first = Number(range[1]);
  if (first >= size) {
    const headers = bare416 ? {'Content-Length': 0} : {'Content-Range': `bytes */${size}`, 'Content-Length': 0};
    answer(request, response, 416, headers, '');
    return;
  }
  logged(request, 206);
  response.writeHead(206, {
    'Content-Length': size - first,
    'Content-Range': `bytes ${first}-${size - 1}/${size}`,
    'Accept-Ranges': 'bytes',
  });
  fs.createReadStream(name, {start: first}).pipe(response);
});

server.listen(Number(port), '127.0.0.1', () => console.log('listening'));
