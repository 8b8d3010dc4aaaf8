// Quiz: a question with a picture and four choices; the answer is revealed once everyone answered
// or the time is up.
lumaro.registerGame('quiz', function (ctx) {
  ctx.root.innerHTML =
    '<h2 class="title"></h2><p class="progress"></p><img class="picture" alt="">' +
    '<p class="question"></p><div class="choices"></div><p class="feedback"></p><div class="board"></div>';
  const $ = (selector) => ctx.root.querySelector(selector);
  $('.title').textContent = ctx.info.title || 'Quiz';
  let index = -1;
  let chosen = -1;

  function ask(message) {
    index = message.index;
    chosen = -1;
    $('.progress').textContent = ctx.text('question', message.index + 1, message.count);
    $('.picture').src = ctx.image(message.picture);
    $('.question').textContent = message.text;
    $('.feedback').textContent = '';
    $('.board').innerHTML = '';
    const choices = $('.choices');
    choices.innerHTML = '';
    message.choices.forEach((label, choice) => {
      const button = document.createElement('button');
      button.textContent = label;
      button.addEventListener('click', () => {
        chosen = choice;
        choices.querySelectorAll('button').forEach((b) => { b.disabled = true; });
        button.classList.add('chosen');
        $('.feedback').textContent = ctx.text('answered');
        ctx.send({ type: 'answer', index: index, choice: choice });
      });
      choices.appendChild(button);
    });
  }

  return {
    onMessage(message) {
      if (message.type === 'question') {
        ask(message);
      } else if (message.type === 'reveal' && message.index === index) {
        const buttons = $('.choices').querySelectorAll('button');
        buttons.forEach((b, choice) => {
          b.disabled = true;
          if (choice === message.correct) b.classList.add('correct');
        });
        $('.feedback').textContent = chosen === message.correct ? ctx.text('correct') : ctx.text('wrong');
      } else if (message.type === 'scores') {
        $('.board').replaceChildren(ctx.scores(message.scores));
      }
    },
    destroy() {},
  };
});
