// Starts s3rver on 127.0.0.1 for the upload tests and prints its port once
// it listens.
//   node s3rver_peer.js PEERS DIRECTORY BUCKET [CERT KEY]
const path = require('path');
const fs = require('fs');
const [peers, directory, bucket, cert, key] = process.argv.slice(2);
const S3rver = require(path.join(peers, 'node_modules', 's3rver'));
const options = {
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: [{ name: bucket }],
};
if (cert) {
  options.cert = fs.readFileSync(cert);
  options.key = fs.readFileSync(key);
}
new S3rver(options).run().then(({ port }) => console.log(port));
