// Tells why the last login did not work (the server says so in the address).
'use strict';
document.addEventListener('DOMContentLoaded', () => {
  const query = new URLSearchParams(window.location.search);
  const message = document.getElementById('message');
  if (query.has('failed')) {
    message.textContent = 'Wrong password.';
  } else if (query.has('wait')) {
    const seconds = parseInt(query.get('wait'), 10) || 1;
    message.textContent = `Too many wrong passwords: try again in ${seconds} s.`;
  } else {
    return;
  }
  message.hidden = false;
});
