"""What the loopback stand-ins share: a test CA with a server certificate, the HTTPS listener
and the port file a test waits for."""
import datetime
import os
import ssl
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def make_certs(d, hosts, root_name):
    """A test CA named root_name (DIR/ca.pem) and a certificate for hosts signed by it
    (DIR/server.pem, DIR/server.key); returns the CA's PEM."""
    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = (x509.CertificateBuilder().subject_name(name(root_name)).issuer_name(name(root_name))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name(hosts[0])).issuer_name(ca.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in hosts]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = ca.public_bytes(serialization.Encoding.PEM)
    with open(os.path.join(d, "ca.pem"), "wb") as f:
        f.write(pem)
    with open(os.path.join(d, "server.pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(d, "server.key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return pem


def write_port(d, port, name="port"):
    """DIR/port (or DIR/name), written whole so the waiting test never reads half of it."""
    with open(os.path.join(d, name + ".tmp"), "w") as f:
        f.write(str(port))
    os.replace(os.path.join(d, name + ".tmp"), os.path.join(d, name))


def quiet_peer_errors(srv):
    """A client that closes its connection early (a TLS end without close-notify, a reset) is
    no fault of the server's: no traceback for it; anything else still prints one."""
    plain = srv.handle_error

    def handle_error(request, client_address):
        if isinstance(sys.exc_info()[1], (ssl.SSLEOFError, ConnectionError)):
            return
        plain(request, client_address)

    srv.handle_error = handle_error


def serve_https(d, srv):
    """Serves srv with TLS on the certificate make_certs wrote, once the port is announced."""
    quiet_peer_errors(srv)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    write_port(d, srv.server_address[1])
    srv.serve_forever()
