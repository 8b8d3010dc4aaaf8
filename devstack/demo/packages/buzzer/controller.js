// Buzzer: each round the button arms after a short wait; the first player to press it wins the round.
lumaro.registerGame('buzzer', function (ctx) {
  ctx.root.innerHTML =
    '<h2 class="title"></h2><img class="picture" alt=""><p class="round"></p>' +
    '<button class="buzz" disabled><img alt="BUZZ!"></button><p class="result"></p><div class="board"></div>';
  const $ = (selector) => ctx.root.querySelector(selector);
  $('.title').textContent = ctx.info.title || 'Buzzer';
  $('.picture').src = ctx.image('background');
  $('.buzz img').src = ctx.image('button');
  let round = 0;

  $('.buzz').addEventListener('click', () => {
    $('.buzz').disabled = true;
    ctx.send({ type: 'buzz', round: round });
    ctx.vibrate();
  });

  return {
    onMessage(message) {
      if (message.type === 'round') {
        round = message.round;
        $('.round').textContent = ctx.text('round', message.round, message.rounds);
        $('.result').textContent = message.armed ? ctx.text('buzz') : ctx.text('ready');
        $('.buzz').disabled = !message.armed;
        $('.picture').src = ctx.image('background');
        $('.board').innerHTML = '';
      } else if (message.type === 'roundResult') {
        $('.buzz').disabled = true;
        const winner = message.winner;
        $('.result').textContent = winner ? ctx.text('winner', winner.nickname) : ctx.text('nobody');
        if (winner && winner.player === ctx.deviceId) $('.picture').src = ctx.image('winner');
      } else if (message.type === 'scores') {
        $('.board').replaceChildren(ctx.scores(message.scores));
      }
    },
    destroy() {},
  };
});
